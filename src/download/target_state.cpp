#include "download/target_state.h"

#include <sys/stat.h>

#include "download/digest.h"

namespace lkl::download {

std::filesystem::path part_path(const std::filesystem::path& target) {
    return target.parent_path() / (target.filename().string() + ".part");
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

namespace {

// What one metadata read can tell: a regular file (links followed) of the
// item's size, when the item has one.
bool metadata_current(const DownloadItem& item) {
    struct stat info {};
    if (::stat(item.target.c_str(), &info) != 0)
        return false;
    if (!S_ISREG(info.st_mode))
        return false;
    return !item.size || static_cast<std::uint64_t>(info.st_size) == *item.size;
}

}  // namespace

bool file_is_current(const DownloadItem& item, bool verify) {
    if (!metadata_current(item))
        return false;
    return !verify || hash_matches(item.target, item.digest);
}

}  // namespace lkl::download
