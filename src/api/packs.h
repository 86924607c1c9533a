#pragma once

// The packs command: the backend's packs ready for display, with their icons
// as data URLs, whether each is installed here and the folder it uses. On the
// way it keeps the chosen pack pointing at a pack that exists.

#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/backend.h"
#include "api/records.h"
#include "core/result.h"

namespace lkl::app {
class AppState;
}

namespace lkl::api {

struct PackEntry {
    Pack pack;               // its icon already a data URL or absent
    bool installed = false;  // the instance holds .zo-zazerede.json
    std::string dir;         // the instance directory as the player sees it
    bool operator==(const PackEntry&) const = default;
};

// The pack's own keys, then the entry's.
template <class Self>
auto pack_entry_keys(Self& value) {
    return std::tuple_cat(pack_keys(value.pack), std::tuple{json::key("installed", value.installed),
                                                            json::key("dir", value.dir)});
}

struct PackList {
    std::vector<PackEntry> packs;
    std::string selected;
    bool operator==(const PackList&) const = default;
};

template <class Self>
auto pack_list_keys(Self& value) {
    return std::tuple{json::key("packs", value.packs), json::key("selected", value.selected)};
}

// The file whose presence marks a pack as installed.
inline constexpr std::string_view pack_state_file = ".zo-zazerede.json";

// Drops the packs whose id the settings could not hold as their pack
// (app::is_valid_pack_id), keeping the order.
std::vector<Pack> keep_valid_packs(std::vector<Pack> packs);

// Replaces every pack's icon path by its data URL, or by nothing; all icons
// are fetched at once, and a path that is no backend file path
// (core/backend_files.h) is never requested.
void fetch_pack_icons(const ApiHandle& api, std::vector<Pack>& packs);

// The one pack shown when the backend has no pack list, made from the
// manifest of "default": mods counts the files under mods/ ending in .jar.
Pack default_pack(const Manifest& manifest);

std::vector<PackEntry> attach_pack_state(std::vector<Pack> packs,
                                         const std::filesystem::path& game_dir);

void to_json(OrderedJson& out, const PackEntry& value);
void to_json(OrderedJson& out, const PackList& value);

Result<PackList> packs(app::AppState& state);

}  // namespace lkl::api
