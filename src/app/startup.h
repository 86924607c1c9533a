#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app/settings.h"

namespace lkl::app {

class AppState;

// What the page needs before it draws anything.
struct StartupInfo {
    Settings settings;
    std::string version;
    std::string defaultBackend;
    std::uint32_t minMemoryMb = min_memory_mb;
    std::optional<std::uint64_t> systemMemoryMb;
    // A play or the game it started runs; a self-update is not a game.
    bool busy = false;
};

template <class Self>
auto startup_info_keys(Self& info) {
    return std::tuple{
        json::key("settings", info.settings),
        json::key("version", info.version),
        json::key("defaultBackend", info.defaultBackend),
        json::key("minMemoryMb", info.minMemoryMb),
        json::key("systemMemoryMb", info.systemMemoryMb),  // null when unknown
        json::key("busy", info.busy),
    };
}

void to_json(nlohmann::ordered_json& out, const StartupInfo& info);

// MiB of the first "MemTotal:" line of a meminfo text (kB >> 10); none when
// that line has no unsigned decimal number first or there is no such line.
std::optional<std::uint64_t> parse_meminfo(std::string_view text);
// None when the file cannot be read or is not UTF-8.
std::optional<std::uint64_t> read_system_memory(const std::filesystem::path& meminfo_path);

// The body of the startup command.
StartupInfo startup_info(const AppState& state);

}  // namespace lkl::app
