#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "core/json_read.h"

namespace lkl::install {

// The payload of the "game" event.
struct GameStatus {
    bool running = false;
    // How the game ended by itself (its exit status, or 128+N for a signal N);
    // none while it runs, when it was stopped, or when its end could not be read.
    std::optional<std::int32_t> code{};
    bool stopped = false;

    bool operator==(const GameStatus&) const = default;
};

template <class Self>
auto game_status_keys(Self& status) {
    return std::tuple{
        json::key("running", status.running),
        json::key("code", status.code),  // null when none
        json::key("stopped", status.stopped),
    };
}

void to_json(nlohmann::ordered_json& out, const GameStatus& status);

}  // namespace lkl::install
