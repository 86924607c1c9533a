/*
 * Gathers the record the page starts from. startup_info takes a snapshot of the settings and the
 * busy state from AppState and reads the memory size from the meminfo file anew on each call. A
 * memory size that cannot be found stays empty and leaves the other fields intact.
 */
#include "app/startup.h"

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "core/atomic_file.h"
#include "core/json_write.h"
#include "core/program.h"
#include "core/text.h"

namespace lkl::app {

void to_json(nlohmann::ordered_json& out, const StartupInfo& info) {
    out = json::write_object(startup_info_keys(info));
}

std::optional<std::uint64_t> parse_meminfo(std::string_view text) {
    constexpr std::string_view key = "MemTotal:";
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Moved past the line before any test, so that continue always advances; a last line
        // without a newline empties the text and ends the loop.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with(key))
            continue;
        // One "+" may stand in front of the number, never a "-".
        auto words = split_unicode_whitespace(line.substr(key.size()));
        std::string_view number = words.empty() ? std::string_view() : words.front();
        if (number.starts_with('+'))
            number.remove_prefix(1);
        auto kilobytes = parse_decimal(number);
        if (!kilobytes)
            return std::nullopt;
        // Shifting by 10 divides by 1024 and rounds down: 16384 gives 16, 2047 gives 1.
        return *kilobytes >> 10;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> read_system_memory(const std::filesystem::path& meminfo_path) {
    auto text = read_file(meminfo_path);
    if (!text.ok() || !is_valid_utf8(*text))
        return std::nullopt;
    return parse_meminfo(*text);
}

StartupInfo startup_info(const AppState& state) {
    StartupInfo info;
    info.settings = state.settings_snapshot();
    info.version = std::string(launcher_version);
    // Empty text makes normalize_backend_url fall back to default_backend_host, with its scheme
    // added.
    info.defaultBackend = normalize_backend_url("");
    info.minMemoryMb = min_memory_mb;
    info.systemMemoryMb = read_system_memory(state.services.meminfo_path);
    info.busy = state.busy->now() == Busy::playing;
    return info;
}

}  // namespace lkl::app
