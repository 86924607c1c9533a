#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "download/progress.h"

namespace lkl::neoforge {

// The loader installer's standard output, taken in pieces as they arrive:
// every line that is not blank is reported at once under "neoforge" (cut to
// 120 characters), and the last lines are kept for the error of a failed run.
// Lines end at "\n" (a "\r" before it is dropped); bytes that are no UTF-8
// are replaced, never a reason to stop reading.
class InstallerOutput {
  public:
    static constexpr std::size_t kept_lines = 12;
    // Characters of a line in its report, never splitting one.
    static constexpr std::size_t detail_chars = 120;

    explicit InstallerOutput(download::ProgressCallback progress);

    void feed(std::string_view bytes);
    // The output has ended: a last line without "\n" counts too.
    void finish();

    // The kept lines, oldest first, joined by "\n"; empty when none came.
    std::string last_lines() const;

  private:
    void take_line(std::string_view line);

    download::ProgressCallback progress_;
    std::string pending_;
    std::deque<std::string> kept_;
};

}  // namespace lkl::neoforge
