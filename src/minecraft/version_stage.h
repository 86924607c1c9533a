#pragma once

// The Minecraft version of a pack put into the game root: its version file,
// its client jar and libraries, and its assets.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "download/fetcher.h"
#include "download/item.h"
#include "minecraft/downloads.h"
#include "minecraft/version_json.h"

namespace lkl::minecraft {

// <meta base>/mc/game/version_manifest_v2.json
std::string version_manifest_url(std::string_view meta_base);

// The version file <root>/versions/<version>/<version>.json, read. A file
// that is there and reads is final, also on repair: it is neither fetched nor
// checked again. One that does not read fails its reading, except on repair,
// which fetches it again like a missing one. A missing one is fetched first:
// the version manifest ("network" on any failure of it), its entry for exactly
// this id ("bad_manifest" "unknown Minecraft version <version>"), then the file
// itself against the entry's SHA-1.
Result<VersionJson> ensure_version_json(const download::Fetcher& fetch, std::string_view meta_base,
                                        const std::filesystem::path& game_root,
                                        std::string_view version, bool repair);

// The client jar and the libraries of the version under the game root, in
// the pass "libraries"; checked by digest on repair. The client jar is held
// to the SHA-1 of the version file when it gives one, else to none.
Result<void> install_libraries(const download::Fetcher& fetch,
                               const std::filesystem::path& game_root, const VersionJson& version,
                               const LibrarySource& source, bool repair);

// The items of the index's objects under <root>/assets/objects/<hh>/<hash>,
// fetched from <resources base>/<hh>/<hash>, one per distinct hash text.
// "bad_data" "asset hash" when any hash is not 40 hex digits, whatever the
// others are.
Result<std::vector<download::DownloadItem>> asset_object_downloads(
    const AssetIndex& index, std::string_view resources_base,
    const std::filesystem::path& game_root);

// The version's asset index, kept when it is current (its size when given,
// its SHA-1 on repair) and fetched otherwise, then every object it names, in
// the pass "assets".
Result<void> install_assets(const download::Fetcher& fetch, std::string_view resources_base,
                            const std::filesystem::path& game_root, const VersionJson& version,
                            bool repair);

}  // namespace lkl::minecraft
