#include "sync/pack_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/atomic_file.h"
#include "core/backend_files.h"
#include "core/fd.h"
#include "core/tasks.h"
#include "core/text.h"
#include "download/pass.h"
#include "sync/pack_paths.h"
#include "sync/state.h"

namespace lkl::sync {

namespace {

// The manifest's paths, each with its first entry.
using Wanted = std::unordered_map<std::string_view, const api::FileEntry*>;

std::optional<download::ExpectedDigest> sha256_of(const api::FileEntry& entry) {
    return download::ExpectedDigest{download::ExpectedDigest::Kind::sha256, entry.sha256};
}

// What a download's part file adds to its target's name.
constexpr std::string_view kPartSuffix = ".part";

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Stale files are looked for and removed below the instance folder's own
// descriptor, one component at a time: a folder that is, or becomes, a link
// to somewhere else is never gone through, whatever the player or a mod
// swaps meanwhile.
UniqueFd open_instance(const std::filesystem::path& instance_directory) {
    return UniqueFd(::open(instance_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The folder below the instance folder at `components`, each opened from the
// one before and none of them a link; an invalid descriptor when one cannot
// be opened so. No components: the instance folder itself.
UniqueFd open_folder_below(int instance, const std::vector<std::string_view>& components) {
    UniqueFd folder(::fcntl(instance, F_DUPFD_CLOEXEC, 0));
    for (std::string_view component : components) {
        if (!folder)
            break;
        folder = UniqueFd(::openat(folder.get(), std::string(component).c_str(), kFolderFlags));
    }
    return folder;
}

// Only files the launcher delivered, or stray ones under mods, are removed:
// never one the manifest still lists, never a download's part file, never a
// path the manifest could not have written, never one reached through a link
// among its folders. A folder is never removed.
void remove_stale_files(const PackFolder& folder, const std::vector<std::string>& candidates,
                        const Wanted& wanted) {
    UniqueFd instance = open_instance(folder.instance_directory);
    if (!instance)
        return;
    for (const std::string& candidate : candidates) {
        if (wanted.contains(candidate) || candidate.ends_with(kPartSuffix))
            continue;
        if (!pack_file_target(folder.instance_directory, candidate, folder.is_game_root))
            continue;
        std::vector<std::string_view> components = split(candidate, '/');
        std::string name(components.back());
        components.pop_back();
        UniqueFd parent = open_folder_below(instance.get(), components);
        if (parent)
            ::unlinkat(parent.get(), name.c_str(), 0);
    }
}

// True when `listed` holds every wanted path once, in ascending byte order.
bool lists_exactly(const std::vector<std::string>& listed, const Wanted& wanted) {
    if (listed.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if ((i > 0 && !(listed[i - 1] < listed[i])) || !wanted.contains(listed[i]))
            return false;
    }
    return true;
}

std::vector<std::string> in_byte_order(const Wanted& wanted) {
    std::vector<std::string_view> listed;
    listed.reserve(wanted.size());
    for (const auto& [path, entry] : wanted)
        listed.push_back(path);
    std::sort(listed.begin(), listed.end());
    return std::vector<std::string>(listed.begin(), listed.end());
}

}  // namespace

std::vector<std::string> collect_mod_files(const std::filesystem::path& instance_directory) {
    std::vector<std::string> found;
    UniqueFd instance = open_instance(instance_directory);
    if (!instance)
        return found;
    // Each folder by its names on disk, to open it again, and as reported.
    struct Folder {
        std::string on_disk;
        std::string reported;
    };
    std::vector<Folder> folders{{"mods", "mods"}};
    while (!folders.empty()) {
        Folder current = std::move(folders.back());
        folders.pop_back();
        UniqueFd opened = open_folder_below(instance.get(), split(current.on_disk, '/'));
        DIR* listing = opened ? ::fdopendir(opened.get()) : nullptr;
        if (!listing)
            continue;
        opened.release();
        std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, ::closedir);
        while (const dirent* entry = ::readdir(listing)) {
            std::string_view file = entry->d_name;
            if (file == "." || file == "..")
                continue;
            // The listing's own type spares a metadata read per file; only a
            // file system that does not give it is asked.
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_LNK)
                continue;
            std::string reported = current.reported + "/" + utf8_lossy(file);
            if (type == DT_DIR)
                folders.push_back({current.on_disk + "/" + std::string(file), std::move(reported)});
            else
                found.push_back(std::move(reported));
        }
    }
    return found;
}

Result<void> sync_pack_files(const download::Fetcher& fetch, const PackFolder& folder,
                             const api::Manifest& manifest, bool repair) {
    fetch.progress(download::Progress{download::Stage::mods, 0, 0, {}});
    const std::filesystem::path& instance = folder.instance_directory;
    LKL_TRY(lkl::create_directories(instance));
    // A sync killed while it wrote the state leaves the temporary file.
    remove_temporaries(instance / state_file_name);
    State old = read_sync_state(instance);
    // A new version of the pack is checked file by file, also where its
    // files look complete.
    bool verify = repair || old.manifest_version != manifest.version;
    // Its list of files is not needed before the pass has ended, and read
    // again then: a large pack's list would weigh on the pass's memory.
    std::vector<std::string>().swap(old.files);

    // The manifest's own texts, hashed once: each path is wanted, and the first
    // entry of a path is the one fetched, so no target repeats in the pass.
    Wanted wanted;
    wanted.reserve(manifest.files.size());
    std::vector<download::DownloadItem> items;
    items.reserve(manifest.files.size());
    // Every item's target is the instance folder's text, then its path.
    std::size_t folder_length = 0;
    for (const api::FileEntry& entry : manifest.files) {
        auto target = pack_file_target(instance, entry.path, folder.is_game_root);
        if (!target || !is_backend_file_path(entry.url))
            return new_error(ErrorCode::bad_manifest, "refused path " + entry.path);
        if (!wanted.emplace(entry.path, &entry).second)
            continue;
        // The player's own files: delivered once, then theirs.
        if (!not_user_file(entry.path) && path_exists(*target))
            continue;
        folder_length = target->size() - entry.path.size();
        // What only a download needs comes for the files the check finds
        // missing: of a large pack that is few, and each item weighs less.
        items.push_back(download::DownloadItem{
            .url = {},
            .target = std::move(*target),
            .size = entry.size,
            .digest = verify ? sha256_of(entry) : std::nullopt,
        });
    }
    // An entry at another's part name would be that download's scratch file:
    // written over by it, then moved onto the other entry.
    for (const api::FileEntry& entry : manifest.files) {
        std::string_view path = entry.path;
        if (path.ends_with(kPartSuffix) &&
            wanted.contains(path.substr(0, path.size() - kPartSuffix.size())))
            return new_error(ErrorCode::bad_manifest, "refused path " + entry.path);
    }
    download::PassOptions options = fetch.options;
    options.targets_unique = true;
    options.before_download = [&, next = fetch.options.before_download](
                                  std::span<download::DownloadItem> missing) -> Result<void> {
        for (download::DownloadItem& item : missing) {
            const api::FileEntry& entry =
                *wanted.at(std::string_view(item.target).substr(folder_length));
            item.url = *pack_file_url(folder.backend_url, entry.url);
            item.digest = sha256_of(entry);
        }
        return next ? next(missing) : Result<void>();
    };
    LKL_TRY(download::download_all(std::move(items), fetch.client, download::Stage::mods,
                                   fetch.progress, verify, options));

    // When the old state lists exactly the wanted paths, none of its files is
    // stale and its list, already in order, is the new one.
    old.files = read_sync_state(instance).files;
    bool same_list = lists_exactly(old.files, wanted);
    std::vector<std::string> candidates;
    if (!same_list)
        candidates = skip_user_files(std::move(old.files));
    // Removal is best effort: whatever stays is found again next time.
    (void)run_blocking<Result<void>>([&]() -> Result<void> {
        std::vector<std::string> found = collect_mod_files(instance);
        if (candidates.empty())
            candidates = std::move(found);
        else
            std::move(found.begin(), found.end(), std::back_inserter(candidates));
        remove_stale_files(folder, candidates, wanted);
        return {};
    });

    State state{
        .neoforge = std::move(old.neoforge),
        .manifest_version = manifest.version,
        .files = same_list ? std::move(old.files) : in_byte_order(wanted),
    };
    return write_sync_state(instance, state);
}

}  // namespace lkl::sync
