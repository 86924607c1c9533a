#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "core/result.h"

namespace lkl::app {
class AppState;
}

namespace lkl::api {

// Player names: 1 to 16 bytes of A-Z, a-z, 0-9 and "_". Only such a name is
// put into a URL, so it never needs escaping.
bool valid_player_name(std::string_view name);

// Any player's public skin as a PNG data URL; nothing on every failure.
std::optional<std::string> player_skin(app::AppState& state, std::string_view name);

// Uploads (set_skin) or removes (clear_skin) the signed-in player's skin and
// answers with the account as the backend reports it afterwards. Without a
// stored session: {"unauthorized", "", backend true}, nothing sent. The
// backend's "unauthorized" to either request forgets the stored session.
Result<Account> set_skin(app::AppState& state, const Skin& skin);
Result<Account> clear_skin(app::AppState& state);

}  // namespace lkl::api
