#include "download/free_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download/target_state.h"

namespace lkl::download {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The folder part of a target's text: "." for a bare name, "/" for a file at
// the root.
std::string_view folder_of(std::string_view target) {
    std::size_t slash = target.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return slash == 0 ? std::string_view("/") : target.substr(0, slash);
}

// What a pass will resume from: the part file's length when it is a regular
// file no longer than the item (anything else there is removed, or cut to
// nothing, before the file is fetched whole).
std::uint64_t part_length(const DownloadItem& item) {
    struct stat info {};
    if (::lstat(part_path(item.target).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    auto length = static_cast<std::uint64_t>(info.st_size);
    return length <= *item.size ? length : 0;
}

std::uint64_t mib_rounded_up(std::uint64_t bytes) {
    return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
}

// What one file system is asked to take.
struct Tally {
    FileSystemSpace space;
    std::uint64_t needed = 0;
};

}  // namespace

Result<FileSystemSpace> query_space(const std::string& folder) {
    std::string at = folder;
    struct stat info {};
    while (::stat(at.c_str(), &info) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || at == "/" || at == ".")
            return error_from_errno();
        at = std::string(folder_of(at));
    }
    struct statvfs space {};
    if (::statvfs(at.c_str(), &space) != 0)
        return error_from_errno();
    return FileSystemSpace{
        .device = info.st_dev,
        .available = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize,
    };
}

Result<void> check_free_space(std::span<const DownloadItem> items, const SpaceQuery& query) {
    std::vector<Tally> tallies;
    // Each folder is looked at once, however its targets are spread over the
    // list: a pack's mods and configs come in turns.
    struct Folder {
        bool exists = false;
        std::optional<std::size_t> tally;
    };
    std::unordered_map<std::string_view, Folder> folders;
    for (const DownloadItem& item : items) {
        if (!item.size)
            continue;
        auto [found, added] = folders.try_emplace(folder_of(item.target));
        Folder& folder = found->second;
        if (added) {
            std::string text(found->first);
            struct stat info {};
            folder.exists = ::stat(text.c_str(), &info) == 0;
            if (auto space = query(text); space.ok()) {
                std::size_t at = 0;
                while (at < tallies.size() && tallies[at].space.device != space->device)
                    ++at;
                if (at == tallies.size())
                    tallies.push_back(Tally{.space = *space, .needed = 0});
                folder.tally = at;
            }
        }
        if (!folder.tally)
            continue;
        // A folder that is not there yet holds no part file either.
        std::uint64_t held = folder.exists ? part_length(item) : 0;
        tallies[*folder.tally].needed =
            add_capped(tallies[*folder.tally].needed, *item.size - held);
    }
    for (const Tally& each : tallies) {
        std::uint64_t need = add_capped(each.needed, kFreeSpaceMargin);
        if (need > each.space.available)
            return new_error(ErrorCode::io,
                             "not enough free space: need " + std::to_string(mib_rounded_up(need)) +
                                 " MiB, have " + std::to_string(each.space.available / kMiB) +
                                 " MiB");
    }
    return {};
}

}  // namespace lkl::download
