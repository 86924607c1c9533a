#include "sync/pack_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/atomic_file.h"
#include "core/backend_files.h"
#include "core/fd.h"
#include "core/fence.h"
#include "core/paths.h"
#include "core/tasks.h"
#include "core/text.h"
#include "download/pass.h"
#include "sync/pack_paths.h"
#include "sync/state.h"

namespace lkl::sync {

namespace {

// The manifest's paths, each with its first entry.
using Wanted = std::unordered_map<std::string_view, const download::FileEntry*>;

std::optional<download::ExpectedDigest> sha256_of(const download::FileEntry& entry) {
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

namespace {

// Calls found(name) for each file under <instance>/mods as a "mods/..." name
// (invalid UTF-8 replaced), in no particular order; the name is valid during
// the call only, so a large pack's walk costs no text of its own per file.
// Links are neither followed nor reported, a mods folder that is itself a
// link included: each folder is opened from the instance folder down without
// going through one, also when it was swapped for a link since it was
// listed. Folders that cannot be read are passed over.
template <class Found>
void walk_mod_files(const std::filesystem::path& instance_directory, Found&& found) {
    UniqueFd instance = open_instance(instance_directory);
    if (!instance)
        return;
    // Each folder by its names on disk, to open it again, and as reported.
    struct Folder {
        std::string on_disk;
        std::string reported;
    };
    std::vector<Folder> folders{{"mods", "mods"}};
    std::string reported;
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
            reported.assign(current.reported).append("/");
            if (is_valid_utf8(file))
                reported.append(file);
            else
                reported.append(utf8_lossy(file));
            if (type == DT_DIR)
                folders.push_back({current.on_disk + "/" + std::string(file), reported});
            else
                found(std::string_view(reported));
        }
    }
}

}  // namespace

Result<void> sync_pack_files(const download::Fetcher& fetch, const PackFolder& folder,
                             const PackFiles& pack, bool repair) {
    fetch.progress(download::Progress{download::Stage::mods, 0, 0, {}});
    const std::filesystem::path& instance = folder.instance_directory;
    LKL_TRY(lkl::create_directories(instance));
    // A sync killed while it wrote the state leaves the temporary file.
    remove_temporaries(instance / state_file_name);
    StateFile read = read_sync_state_file(instance);
    State& old = read.state;
    // A new version of the pack is checked file by file, also where its
    // files look complete.
    bool verify = repair || old.manifest_version != pack.version;

    // The manifest's own texts, hashed once: each path is wanted, and the first
    // entry of a path is the one fetched, so no target repeats in the pass.
    Wanted wanted;
    wanted.reserve(pack.files.size());
    std::vector<download::DownloadItem> items;
    items.reserve(pack.files.size());
    // Each item's entry, by the item's index.
    std::vector<const download::FileEntry*> sources;
    sources.reserve(pack.files.size());
    for (const download::FileEntry& entry : pack.files) {
        auto target = pack_file_target(instance, entry.path, folder.is_game_root);
        if (!target || !is_backend_file_path(entry.url))
            return new_error(ErrorCode::bad_manifest, "refused path " + entry.path);
        if (!wanted.emplace(entry.path, &entry).second)
            continue;
        // The player's own files: delivered once, then theirs.
        if (!not_user_file(entry.path) && path_exists(*target))
            continue;
        // What only a download needs comes as each transfer starts: of a
        // large pack that is few at a time, and each item weighs less.
        items.push_back(download::DownloadItem{
            .url = {},
            .target = std::move(*target),
            .size = entry.size,
            .digest = verify ? sha256_of(entry) : std::nullopt,
        });
        sources.push_back(&entry);
    }
    // An entry at another's part name would be that download's scratch file:
    // written over by it, then moved onto the other entry.
    for (const download::FileEntry& entry : pack.files) {
        std::string_view path = entry.path;
        if (path.ends_with(kPartSuffix) &&
            wanted.contains(path.substr(0, path.size() - kPartSuffix.size())))
            return new_error(ErrorCode::bad_manifest, "refused path " + entry.path);
    }

    // When the old state lists exactly the wanted paths, none of its files is
    // stale and its list, already in order, is the new one; when its version
    // is this one's too and the file holds the text it is written as, the
    // file already holds the new state, and the list need not be kept through
    // the pass. Otherwise only the files it lists that are no longer wanted
    // may be stale.
    bool same_list = lists_exactly(old.files, wanted);
    std::optional<FileStamp> unchanged;
    if (same_list && old.manifest_version == pack.version)
        unchanged = read.written_as;
    std::vector<std::string> candidates;
    if (!same_list) {
        std::erase_if(old.files, [&](const std::string& path) { return wanted.contains(path); });
        candidates = skip_user_files(std::move(old.files));
    }
    // Kept only to be written again as it is, when the file does not hold it.
    bool list_kept = same_list && !unchanged;
    if (!list_kept)
        std::vector<std::string>().swap(old.files);

    download::PassOptions options = fetch.options;
    options.targets_unique = true;
    options.before_transfer = [&, next = fetch.options.before_transfer](
                                  download::DownloadItem& item, std::size_t listed_at) {
        const download::FileEntry& entry = *sources[listed_at];
        // Its address was judged with the entry before anything was asked
        // for; one that gave none could only fail its transfer.
        std::optional<std::string> url = pack_file_url(folder.backend_url, entry.url);
        item.url = url ? std::move(*url) : std::string();
        item.digest = sha256_of(entry);
        if (next)
            next(item, listed_at);
    };
    // The mods folder is listed while the pass runs, on the blocking pool:
    // nothing the pass does makes a stale file (what it fetches is wanted,
    // its part files stay), and what is stale goes only once it has ended
    // well.
    std::vector<std::string> strays;
    std::future<void> listing = BlockingPool::global().submit([&] {
        walk_mod_files(instance, [&](std::string_view file) {
            if (!wanted.contains(file))
                strays.emplace_back(file);
        });
    });
    // Whatever ends the sync, the listing is over before what it reads goes.
    struct Waited {
        std::future<void>& listing;
        ~Waited() {
            if (listing.valid())
                listing.wait();
        }
    } waited{listing};
    Result<void> passed = download::download_all(
        std::move(items), fetch.client, download::Stage::mods, fetch.progress, verify, options);
    // Removal is best effort: whatever stays is found again next time.
    if (!catching([&listing] { listing.get(); }).ok())
        strays.clear();
    LKL_TRY(passed);
    std::move(strays.begin(), strays.end(), std::back_inserter(candidates));
    (void)run_blocking<Result<void>>([&]() -> Result<void> {
        remove_stale_files(folder, candidates, wanted);
        return {};
    });

    if (unchanged && state_file_holds(instance, *unchanged))
        return {};
    State state{
        .neoforge = std::move(old.neoforge),
        .manifest_version = std::string(pack.version),
        .files = list_kept ? std::move(old.files) : in_byte_order(wanted),
    };
    return write_sync_state(instance, state);
}

}  // namespace lkl::sync
