#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// {"running":…,"code":…|null,"stopped":…}, compact, keys in this order.
std::string serialize_game_status(const GameStatus& status);

}  // namespace lkl::install
