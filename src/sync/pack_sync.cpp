#include "sync/pack_sync.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/atomic_file.h"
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

bool is_plain_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() ==
           std::filesystem::file_type::directory;
}

// Only files the launcher delivered, or stray ones under mods, are removed:
// never one the manifest still lists, never a download's part file, never a
// path the manifest could not have written. A folder is never removed.
void remove_stale_files(const PackFolder& folder, const std::vector<std::string>& candidates,
                        const Wanted& wanted) {
    for (const std::string& candidate : candidates) {
        if (wanted.contains(candidate) || candidate.ends_with(".part"))
            continue;
        auto target = pack_file_target(folder.instance_directory, candidate, folder.is_game_root);
        if (target)
            ::unlink(target->c_str());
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
    std::vector<std::pair<std::filesystem::path, std::string>> folders;
    if (is_plain_folder(instance_directory / "mods"))
        folders.emplace_back(instance_directory / "mods", "mods");
    while (!folders.empty()) {
        auto [folder, name] = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        std::filesystem::directory_iterator entry(folder, error);
        const std::filesystem::directory_iterator end;
        while (!error && entry != end) {
            std::error_code type_error;
            std::filesystem::file_status status = entry->symlink_status(type_error);
            std::string child = name + "/" + utf8_lossy(entry->path().filename().string());
            if (type_error || std::filesystem::is_symlink(status)) {
                // passed over
            } else if (std::filesystem::is_directory(status)) {
                folders.emplace_back(entry->path(), std::move(child));
            } else {
                found.push_back(std::move(child));
            }
            entry.increment(error);
        }
    }
    return found;
}

Result<void> sync_pack_files(const download::Fetcher& fetch, const PackFolder& folder,
                             const api::Manifest& manifest, bool repair) {
    fetch.progress(download::Progress{download::Stage::mods, 0, 0, {}});
    const std::filesystem::path& instance = folder.instance_directory;
    LKL_TRY(lkl::create_directories(instance));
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
        if (!target || !pack_file_url_allowed(entry.url))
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
