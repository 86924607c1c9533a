#pragma once

// What a download target looks like on disk: where its part file lies while it
// is fetched, and whether the target itself is already what the item asks for.

#include <cstdint>
#include <filesystem>
#include <optional>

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
// Blocking, on the calling thread: what the check pass's workers run.
bool check_target(const DownloadItem& item, bool verify);

// The same for a single file: one metadata read on the calling thread without
// verify; with it the check runs on the blocking pool (in place for a caller
// that is a pool job).
bool file_is_current(const DownloadItem& item, bool verify);

}  // namespace lkl::download
