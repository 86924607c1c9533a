/*
 * Turns a game status into JSON through the header's key list.
 */
#include "install/game_status.h"

#include "core/json_write.h"

namespace lkl::install {

void to_json(nlohmann::ordered_json& out, const GameStatus& status) {
    out = json::write_object(game_status_keys(status));
}

}  // namespace lkl::install
