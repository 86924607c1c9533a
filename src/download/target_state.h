#pragma once

// What a download target looks like on disk: where its part file lies while it
// is fetched, and whether the target itself is already what the item asks for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/fd.h"
#include "download/item.h"

namespace lkl::download {

// <folder>/<file name>.part beside the target; a target without a file name
// gives <folder>/.part.
std::filesystem::path part_path(const std::filesystem::path& target);

// The length the path's metadata reports (links followed); none when the
// metadata cannot be read. The kind of entry is not looked at.
std::optional<std::uint64_t> file_size(const std::filesystem::path& path);

// True when the target can be used as it is: a regular file (links followed) of
// the item's size when it has one and, with verify, of the item's digest. The
// metadata is read first: a missing or wrongly sized file is never hashed.
// Blocking, on the calling thread.
bool check_target(const DownloadItem& item, bool verify);

// check_target for one target after another, as the check pass's workers run
// it. A list's targets come folder by folder, so each is looked at relative
// to a descriptor of its folder, kept for the next: the kernel then walks
// one name instead of every folder down from the root, which in a game's
// deep folders costs more than the look itself. The folder is opened as a
// path is walked, links followed, so what is found is what the whole path
// gives; a folder that does not exist makes each of its targets missing
// without another look. One per thread.
class TargetChecker {
  public:
    bool current(const DownloadItem& item, bool verify);

  private:
    // The descriptor to look at the target from, and the name to look at:
    // the current directory and the whole target when its folder cannot be
    // held; none when the folder does not exist.
    std::optional<std::pair<int, const char*>> locate(const std::string& target);

    std::string folder_;
    bool held_ = false;
    UniqueFd descriptor_;
    bool absent_ = false;
};

// The same for a single file: one metadata read on the calling thread without
// verify; with it the check runs on the blocking pool (in place for a caller
// that is a pool job).
bool file_is_current(const DownloadItem& item, bool verify);

}  // namespace lkl::download
