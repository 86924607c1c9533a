#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "api/records.h"
#include "app/app_state.h"
#include "core/json_read.h"
#include "core/platform.h"

namespace lkl::update {

// The channel the backend keeps this build's launcher under: "linux-x86_64".
std::string_view platform_key(const Platform& platform = this_platform);

// What check_update tells the page: a newer launcher, and whether this copy
// may install it by itself.
struct UpdateOffer {
    std::string version;  // exactly as the backend wrote it
    bool automatic = false;
};

template <class Self>
auto update_offer_keys(Self& offer) {
    return std::tuple{json::key("version", offer.version), json::key("automatic", offer.automatic)};
}

void to_json(nlohmann::ordered_json& out, const UpdateOffer& offer);

// Whether the offer holds exactly one entry named as the running program's
// file: the one file an update replaces the program with. A copy its player
// renamed finds none and cannot apply the offer.
bool offers_one_program(const api::Update& update, std::string_view program_name);

// Asks the backend, without any credential, for the launcher offered on this
// platform. None when nothing newer than the running version is offered and
// after every failure (no answer, an error status, an unreadable record): the
// page only ever learns that there is nothing to offer. The busy state is not
// looked at, and the probe of can_self_update runs only for a newer version.
// "automatic" holds only when this copy could apply the offer: it may replace
// itself and the offer holds its program.
std::optional<UpdateOffer> check_update(const app::AppState& state);

}  // namespace lkl::update
