#include "install/game_status.h"

#include <nlohmann/json.hpp>

#include "core/json_write.h"

namespace lkl::install {

std::string serialize_game_status(const GameStatus& status) {
    nlohmann::ordered_json out;
    out["running"] = status.running;
    out["code"] = status.code ? nlohmann::ordered_json(*status.code) : nullptr;
    out["stopped"] = status.stopped;
    return json::dump_compact(out);
}

}  // namespace lkl::install
