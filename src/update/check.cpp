#include "update/check.h"

#include <nlohmann/json.hpp>

#include "api/backend.h"
#include "core/json_write.h"
#include "update/self.h"
#include "update/version.h"

namespace lkl::update {

std::string_view platform_key(const Platform& platform) {
    return platform.platform_key;
}

std::string update_offer_json(const UpdateOffer& offer) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = offer.version;
    out["automatic"] = offer.automatic;
    return json::dump_compact(out);
}

std::optional<UpdateOffer> check_update(const app::AppState& state) {
    auto update = api::fetch_update(api::backend_base_url(state), platform_key());
    if (!update.ok() || !update->has_value())
        return std::nullopt;
    const std::string& version = (*update)->version;
    if (!is_newer_version(version, launcher_version))
        return std::nullopt;
    return UpdateOffer{version, can_self_update(state.services).has_value()};
}

}  // namespace lkl::update
