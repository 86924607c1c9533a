/*
 * Turns the backend's answer into an offer for the page, with the refusals in order: no usable
 * answer, then a version that is not newer, and only for a newer one the look at whether this copy
 * can replace itself.
 */
#include "update/check.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/backend.h"
#include "core/json_write.h"
#include "update/self.h"
#include "update/version.h"

namespace lkl::update {

std::string_view platform_key(const Platform& platform) {
    return platform.platform_key;
}

void to_json(nlohmann::ordered_json& out, const UpdateOffer& offer) {
    out = json::write_object(update_offer_keys(offer));
}

// Counts instead of searching, so two entries with the program's name are refused just as none is.
bool offers_one_program(const api::Update& update, std::string_view program_name) {
    return std::count_if(update.files.begin(), update.files.end(),
                         [&](const api::FileEntry& entry) { return entry.path == program_name; }) ==
           1;
}

std::optional<UpdateOffer> check_update(const app::AppState& state) {
    auto update = api::fetch_update(api::backend_base_url(state), platform_key());
    if (!update.ok() || !update->has_value())
        return std::nullopt;
    const std::string& version = (*update)->version;
    if (!is_newer_version(version, launcher_version))
        return std::nullopt;
    auto program = can_self_update(state.services);
    // An empty program only makes automatic false; the newer version is still reported.
    return UpdateOffer{version,
                       program && offers_one_program(**update, program->filename().string())};
}

}  // namespace lkl::update
