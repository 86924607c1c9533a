#pragma once

// Keeps a pack's instance directory in step with the pack's manifest: what it
// lists is fetched, what an earlier manifest put there and this one no longer
// lists is removed, and the state file remembers what was installed.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "download/fetcher.h"
#include "download/file_entry.h"

namespace lkl::sync {

// The folder a pack's files go to and where they come from.
struct PackFolder {
    std::filesystem::path instance_directory;
    // The packs "" and "default" live in the game root itself, beside the
    // other packs' folders.
    bool is_game_root = false;
    // The base of the manifest's file addresses.
    std::string backend_url;
};

// What a pack's manifest asks of its folder: its version and its files,
// borrowed from the manifest for the length of the sync (a pack may list a
// hundred thousand files; none of them is copied).
struct PackFiles {
    std::string_view version;
    std::span<const download::FileEntry> files;
};

// "mods" reported, then every manifest entry checked before anything is
// fetched ("bad_manifest" "refused path <path>" for a refused path or
// address, or for a path that is another entry's part file), the files
// fetched in the pass "mods" (checked by digest on repair and when the
// manifest's version changed; the player's options.txt and servers.dat only
// when missing), stale files removed (never through a link among their
// folders), and the new state written. Any failure before the end leaves the
// old state file as it was.
Result<void> sync_pack_files(const download::Fetcher& fetch, const PackFolder& folder,
                             const PackFiles& pack, bool repair);

}  // namespace lkl::sync
