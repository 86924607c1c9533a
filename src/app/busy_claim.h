#pragma once

#include <atomic>
#include <memory>

#include "core/result.h"

namespace lkl::app {

// The launcher runs one long command at a time: a play (with the game it
// starts) or a self-update. Each claims the state's busy flag with one
// exchange, so two of them can never both find it clear, and the claim gives
// the flag back when it goes, however the command ends.
class BusyClaim {
  public:
    // {"already_running", ""} when another long command holds the flag,
    // which is then left to it. `marks`, when given, is set for as long as
    // the claim is held (the state's updating).
    static Result<BusyClaim> take(std::shared_ptr<std::atomic<bool>> busy,
                                  std::shared_ptr<std::atomic<bool>> marks = nullptr);

    ~BusyClaim();
    BusyClaim(BusyClaim&& other) noexcept = default;
    BusyClaim& operator=(BusyClaim&&) = delete;
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;

    // The flag then stays set for whoever clears it later: the watcher of a
    // game that play started.
    void hand_over() { busy_.reset(); }

  private:
    BusyClaim(std::shared_ptr<std::atomic<bool>> busy, std::shared_ptr<std::atomic<bool>> marks)
        : busy_(std::move(busy)), marks_(std::move(marks)) {}

    std::shared_ptr<std::atomic<bool>> busy_;
    std::shared_ptr<std::atomic<bool>> marks_;
};

}  // namespace lkl::app
