#include "api/packs.h"

#include <system_error>

#include "api/picture.h"
#include "app/app_state.h"
#include "app/folders.h"
#include "app/settings.h"
#include "core/backend_files.h"
#include "core/json_write.h"

namespace lkl::api {

namespace {

// A concurrent save_settings may change the pack between our copy and the
// correction; each retry starts from what is in force then. Giving up after a
// few is harmless: the next call corrects what is left.
constexpr int max_selection_attempts = 4;

// The pack list, or the default pack when the backend has no list (404).
Result<std::vector<Pack>> fetch_pack_list(const ApiHandle& api) {
    BackendAnswer answer = LKL_TRY(
        send_once(api, backend_request(http::Method::get, launcher_url(api.base, "/packs"))));
    if (answer.status != 404) {
        BackendAnswer checked = LKL_TRY(check_status(std::move(answer)));
        return decode_body<std::vector<Pack>>(checked);
    }
    // Without a list every status outside 2xx is an error, a second 404 too.
    Manifest manifest = LKL_TRY(fetch_manifest(api, "default"));
    return std::vector<Pack>{default_pack(manifest)};
}

bool lists(const std::vector<Pack>& packs, std::string_view id) {
    for (const Pack& pack : packs)
        if (pack.id == id)
            return true;
    return false;
}

// The settings copy the answer is made from, with its pack pointing at a
// listed pack (or empty when none is listed); settings.json and the settings
// in force are corrected when they did not.
Result<app::Settings> select_pack(app::AppState& state, const std::vector<Pack>& packs) {
    std::string replacement = packs.empty() ? std::string() : packs.front().id;
    app::Settings copy = state.settings_snapshot();
    for (int attempt = 0; attempt < max_selection_attempts; ++attempt) {
        // With no pack listed the file is written again on every call.
        if (!packs.empty() && lists(packs, copy.pack))
            return copy;
        bool corrected = LKL_TRY(app::correct_selected_pack(state, copy.pack, replacement));
        if (corrected) {
            copy.pack = replacement;
            return copy;
        }
        copy = state.settings_snapshot();
    }
    return copy;
}

}  // namespace

std::vector<Pack> keep_valid_packs(std::vector<Pack> packs) {
    std::erase_if(packs, [](const Pack& pack) { return !app::is_valid_pack_id(pack.id); });
    return packs;
}

void fetch_pack_icons(const ApiHandle& api, std::vector<Pack>& packs) {
    std::vector<std::string> urls;
    std::vector<std::size_t> owners;
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (!packs[i].icon)
            continue;
        if (is_backend_file_path(*packs[i].icon)) {
            urls.push_back(api.base + *packs[i].icon);
            owners.push_back(i);
        }
        packs[i].icon.reset();
    }
    auto pictures = fetch_png_data_urls(api, urls, icon_size_limit);
    for (std::size_t k = 0; k < owners.size(); ++k)
        packs[owners[k]].icon = std::move(pictures[k]);
}

Pack default_pack(const Manifest& manifest) {
    Pack pack;
    pack.id = "default";
    pack.name = "default";
    pack.game = manifest.game;
    pack.version = manifest.version;
    for (const FileEntry& file : manifest.files) {
        if (file.path.starts_with("mods/") && file.path.ends_with(".jar"))
            ++pack.mods;
        pack.size += file.size;
    }
    return pack;
}

std::vector<PackEntry> attach_pack_state(std::vector<Pack> packs,
                                         const std::filesystem::path& game_dir) {
    std::vector<PackEntry> entries;
    entries.reserve(packs.size());
    for (Pack& pack : packs) {
        std::filesystem::path instance = app::instance_dir(game_dir, pack.id);
        std::error_code ignored;
        // Any kind of entry counts; its content is the installation's business.
        bool installed = std::filesystem::exists(
            std::filesystem::symlink_status(instance / pack_state_file, ignored));
        entries.push_back(PackEntry{std::move(pack), installed, app::display_home_path(instance)});
    }
    return entries;
}

void to_json(OrderedJson& out, const PackEntry& value) {
    out = json::write_object(pack_entry_keys(value));
}

void to_json(OrderedJson& out, const PackList& value) {
    out = json::write_object(pack_list_keys(value));
}

Result<PackList> packs(app::AppState& state) {
    ApiHandle api = backend_base_url(state);
    std::vector<Pack> listed = keep_valid_packs(LKL_TRY(fetch_pack_list(api)));
    fetch_pack_icons(api, listed);
    app::Settings settings = LKL_TRY(select_pack(state, listed));
    std::filesystem::path root = app::game_dir(settings, state.data_dir);
    return PackList{attach_pack_state(std::move(listed), root), settings.pack};
}

}  // namespace lkl::api
