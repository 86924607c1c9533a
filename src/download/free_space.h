#pragma once

// Whether what a download pass still has to fetch fits on the disks it goes
// to, judged before the pass writes a byte: a lying offer or manifest must not
// fill the player's disk and then leave a part file on the full disk.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/result.h"
#include "download/item.h"

namespace lkl::download {

// Room a pass leaves on each file system besides its own files: for what
// other programs write meanwhile, and for the file system's bookkeeping of
// the new files.
inline constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t{64} << 20;

// The file system that holds a folder, as stat and statvfs see it.
struct FileSystemSpace {
    dev_t device = 0;
    // What an unprivileged writer may still take there.
    std::uint64_t available = 0;
};

// Looks at the file system of `folder`, or of its nearest parent that exists
// when the folder is not made yet. Tests put in one of their own.
using SpaceQuery = std::function<Result<FileSystemSpace>(const std::string& folder)>;
Result<FileSystemSpace> query_space(const std::string& folder);

// "io" "not enough free space: need N MiB, have M MiB" when, on the file
// system of any target, the bytes the items still need (each declared size
// less what the item's part file already holds) and the margin come to more
// than is free there; N counts the margin. An item without a size counts
// nothing: the bound every sizeless download has stands for it. A file
// system that cannot be looked at is not judged, and its writes fail as they
// always did.
Result<void> check_free_space(std::span<const DownloadItem> items,
                              const SpaceQuery& query = query_space);

}  // namespace lkl::download
