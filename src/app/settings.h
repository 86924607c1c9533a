#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "app/defaults.h"
#include "core/json_read.h"
#include "core/result.h"

namespace lkl::app {

// How the page colours itself.
enum class ColorMode { dynamic, manual, off };

// What becomes of the launcher's window while the game runs: "keep" leaves it
// in place, "hide" hides it until the game ends, "close" hides it too and ends
// the launcher when the game exits cleanly.
enum class AfterLaunch { close, keep, hide };

// The player's choices, as settings.json and the page hold them. The member
// initialisers are the defaults: a key missing on reading keeps them. The
// backend address starts as the bare host; normalisation adds the scheme.
struct Settings {
    std::string backendUrl{default_backend_host};
    std::uint32_t memoryMb = 4096;
    std::string javaPath;
    std::string gameDir;
    std::string jvmArgs;
    ColorMode colorMode = ColorMode::dynamic;
    std::uint16_t hue = 340;
    std::string pack;
    std::string seenVersion;
    AfterLaunch afterLaunch = AfterLaunch::close;

    bool operator==(const Settings&) const = default;
};

// The ten keys, each named after its field, in the order of every written form.
// A colour mode or an after-launch choice outside its set reads as the default.
template <class Self>
auto settings_keys(Self& settings) {
    using json::defaulted;
    static constexpr json::Name<ColorMode> color_modes[] = {
        {"dynamic", ColorMode::dynamic},
        {"manual", ColorMode::manual},
        {"off", ColorMode::off},
    };
    static constexpr json::Name<AfterLaunch> after_launch_choices[] = {
        {"close", AfterLaunch::close},
        {"keep", AfterLaunch::keep},
        {"hide", AfterLaunch::hide},
    };
    return std::tuple{
        json::key("backendUrl", settings.backendUrl, defaulted),
        json::key("memoryMb", settings.memoryMb, defaulted),
        json::key("javaPath", settings.javaPath, defaulted),
        json::key("gameDir", settings.gameDir, defaulted),
        json::key("jvmArgs", settings.jvmArgs, defaulted),
        json::key("colorMode", json::named(settings.colorMode, color_modes), defaulted),
        json::key("hue", settings.hue, defaulted),
        json::key("pack", settings.pack, defaulted),
        json::key("seenVersion", settings.seenVersion, defaulted),
        json::key("afterLaunch", json::named(settings.afterLaunch, after_launch_choices),
                  defaulted),
    };
}

// Every key optional; unknown keys skipped; a key given twice, a wrong type or
// an integer out of its type's range refuses the whole record.
void read_json(json::Cursor& in, Settings& settings);

Settings default_settings();

// Trims white space and trailing slashes from the end until neither is left,
// and adds a scheme when there is none: "http" only for a loopback host
// ("localhost", 127.x.x.x, "[::1]", optionally with a port and a path),
// "https" for everything else. Applied to its own result it changes nothing.
std::string normalize_backend_url(std::string_view text);
// Brings every field into its allowed range or value set.
Settings normalize_settings(Settings settings);

// The settings are read whole at every start, their paths handed to the
// system and their other texts to the game's command line or the backend's
// requests, which see a text only up to its first NUL: a record the page asks
// to store holds no NUL in any text, no path (javaPath, gameDir) longer than
// max_settings_path_bytes and no other text longer than max_settings_text_bytes.
inline constexpr std::size_t max_settings_path_bytes = 4096;
inline constexpr std::size_t max_settings_text_bytes = std::size_t{64} * 1024;

// Why the record may not be stored, naming the first field that breaks the
// rule above ("gameDir holds a NUL character"); none when it may.
std::optional<std::string> settings_refusal(const Settings& settings);

// Pack ids: 1 to 32 bytes of a-z, 0-9, "_" and "-".
bool is_valid_pack_id(std::string_view id);

// The ten keys in their fixed order: json::dump_compact gives the form of
// command results, json::dump_pretty the form of settings.json (two-space
// indent, no newline at the end).
void to_json(nlohmann::ordered_json& out, const Settings& settings);

Result<Settings, json::ReadError> read_settings(std::string_view bytes);

std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// Never fails: an unreadable or invalid file gives the defaults, and a text
// that settings_refusal would refuse (a NUL, past its bound) gives that key's
// default, the other keys kept, so the page's next save goes through. The
// file is never rewritten here, so a hand-edited value stays until the next
// save.
Settings load_settings(const std::filesystem::path& data_dir);

// Writes exactly the record given (no normalisation) where the record lives
// (write_record_atomic), creating the data directory first when it is missing.
Result<void> save_settings_file(const Settings& settings, const std::filesystem::path& data_dir);

}  // namespace lkl::app
