#include "download/target_state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/fd.h"
#include "core/tasks.h"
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
bool metadata_current(const DownloadItem& item, const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return false;
    return !item.size || static_cast<std::uint64_t>(info.st_size) == *item.size;
}

}  // namespace

bool check_target(const DownloadItem& item, bool verify) {
    if (!verify || !item.digest) {
        struct stat info {};
        return ::stat(item.target.c_str(), &info) == 0 && metadata_current(item, info);
    }
    // The metadata of the open file is the metadata of what is hashed, and
    // one path lookup serves both. Opening a FIFO this way does not wait for
    // a writer; it is then refused as not a regular file.
    UniqueFd fd(::open(item.target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !metadata_current(item, info))
        return false;
    auto computed = digest_fd(fd.get(), item.digest->kind);
    return computed.ok() && digest_text_matches(*computed, item.digest->hex);
}

bool file_is_current(const DownloadItem& item, bool verify) {
    if (!verify || !item.digest)
        return check_target(item, false);
    auto current = run_blocking<Result<bool>>([&item] { return check_target(item, true); });
    return current.ok() && *current;
}

}  // namespace lkl::download
