/*
 * Brings a Minecraft version's files under the game root, fetching through the download module.
 * ensure_version_json returns the kind of VersionJson that install_libraries and install_assets
 * work from, so it is the natural first step. Single files, the version file and the asset index,
 * go through download_one and are then read back from disk; libraries and asset objects are first
 * gathered as items and handed over as one batch. A failure at any step ends the function with
 * that error, leaving files already fetched in place.
 */
#include "minecraft/version_stage.h"

#include <string_view>
#include <unordered_set>

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "download/download_file.h"
#include "download/pass.h"
#include "download/target_state.h"
#include "http/service_request.h"
#include "minecraft/library_pass.h"
#include "minecraft/version_paths.h"

namespace lkl::minecraft {

namespace {

download::ExpectedDigest sha1(std::string hex) {
    return download::ExpectedDigest{download::ExpectedDigest::Kind::sha1, std::move(hex)};
}

// A single file of the stage: no progress of its own.
Result<void> download_one(const download::DownloadItem& item, const download::Fetcher& fetch) {
    static const download::ByteCallback ignore_bytes = [](std::uint64_t) {};
    return download::download_file(item, fetch.client, ignore_bytes, fetch.options.download);
}

}  // namespace

std::string version_manifest_url(std::string_view meta_base) {
    return std::string(meta_base) + "/mc/game/version_manifest_v2.json";
}

Result<VersionJson> ensure_version_json(const download::Fetcher& fetch, std::string_view meta_base,
                                        const std::filesystem::path& game_root,
                                        std::string_view version, bool repair) {
    std::filesystem::path file = version_json_path(game_root, version);
    // The expected SHA-1 stands in the manifest, which has not been fetched yet, so a stored file
    // is judged by reading alone and a readable one needs no network.
    if (path_exists(file)) {
        auto stored = read_version_json(game_root, version);
        if (stored.ok() || !repair)
            return stored;
    }
    auto list = LKL_TRY(
        http::fetch_service_json<VersionList>(fetch.client, version_manifest_url(meta_base)));
    // The list is given up to the search; list.versions must not be used after this.
    auto entry = find_version_ref(std::move(list.versions), version);
    if (!entry)
        return new_error(ErrorCode::bad_manifest,
                         "unknown Minecraft version " + std::string(version));
    // No size is passed on, so the SHA-1 is the only expectation this item carries.
    download::DownloadItem item{
        .url = entry->url, .target = file, .size = std::nullopt, .digest = sha1(entry->sha1)};
    LKL_TRY(download_one(item, fetch));
    // A file can match its digest and still not parse, so the result of this read is what counts.
    return read_version_json(game_root, version);
}

Result<void> install_libraries(const download::Fetcher& fetch,
                               const std::filesystem::path& game_root, const VersionJson& version,
                               const LibrarySource& source, bool repair) {
    auto items = LKL_TRY(collect_version_downloads(game_root, version, source));
    // This relies on collect_version_downloads putting the client jar first and returning at least
    // one item, as front() of an empty vector is undefined.
    download::DownloadItem client = std::move(items.front());
    // The moved-from item must leave the list, or the pass would be given an entry without its
    // contents.
    items.erase(items.begin());
    return download_libraries(std::move(items), fetch, download::Stage::libraries, repair,
                              std::move(client));
}

Result<std::vector<download::DownloadItem>> asset_object_downloads(
    const AssetIndex& index, std::string_view resources_base,
    const std::filesystem::path& game_root) {
    // Every hash becomes a file name, so all of them are checked before any
    // item is made.
    for (const auto& [name, object] : index.objects) {
        if (!is_sha1_hex(object.hash))
            return new_error(ErrorCode::bad_data, "asset hash");
    }
    // Thousands of items: each text is built once and each target path made
    // from its whole text, not joined piece by piece.
    const std::string objects = (game_root / "assets" / "objects").native() + "/";
    // The views point into the index's own hashes, so the index must stay unchanged while this set
    // is in use.
    std::unordered_set<std::string_view> seen;
    seen.reserve(index.objects.size());
    std::vector<download::DownloadItem> items;
    items.reserve(index.objects.size());
    for (const auto& [name, object] : index.objects) {
        // Several asset names may share one hash; a second item would only write the same target
        // again.
        if (!seen.insert(object.hash).second)
            continue;
        std::string_view hash = object.hash;
        std::string_view folder = hash.substr(0, 2);
        std::string url;
        // 44 is "/" + 2 + "/" + 40 characters. The target below needs one less, 43, because
        // objects already ends in "/".
        url.reserve(resources_base.size() + 44);
        url.append(resources_base).append("/").append(folder).append("/").append(hash);
        std::string target;
        target.reserve(objects.size() + 43);
        target.append(objects).append(folder).append("/").append(hash);
        items.push_back(download::DownloadItem{
            .url = std::move(url),
            .target = std::filesystem::path(std::move(target)),
            .size = object.size,
            .digest = sha1(object.hash),
        });
    }
    return items;
}

Result<void> install_assets(const download::Fetcher& fetch, std::string_view resources_base,
                            const std::filesystem::path& game_root, const VersionJson& version,
                            bool repair) {
    if (!version.asset_index)
        return new_error(ErrorCode::bad_data, "version has no asset index");
    const AssetIndexRef& ref = *version.asset_index;
    // The id becomes a file name below, so it is checked before any path is made from it.
    if (!valid_version_name(ref.id))
        return new_error(ErrorCode::bad_data, "asset index name");

    download::DownloadItem index_item{
        .url = ref.url,
        .target = game_root / "assets" / "indexes" / (ref.id + ".json"),
        .size = ref.size,
        .digest = sha1(ref.sha1),
    };
    // The same item serves the check and the fetch, so a kept index and a new one are held to the
    // same size and digest.
    if (!download::file_is_current(index_item, repair))
        LKL_TRY(download_one(index_item, fetch));
    // Declared outside the block because the items must outlive the text and the index they are
    // made from.
    std::vector<download::DownloadItem> items;
    {
        // The index is done with once its items are made: the pass reuses
        // its memory.
        std::string text = LKL_TRY(read_file(index_item.target));
        auto index = parse_asset_index(text);
        if (!index.ok())
            return json::error_from_json(index.error());
        items = LKL_TRY(asset_object_downloads(*index, resources_base, game_root));
    }
    return download::download_all(std::move(items), fetch.client, download::Stage::assets,
                                  fetch.progress, repair, fetch.options);
}

}  // namespace lkl::minecraft
