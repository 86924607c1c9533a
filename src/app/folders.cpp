/*
 * Works out where the game's files lie and how a folder is shown as text. The instance directory
 * builds on the game root, which comes from the settings or falls back to the data directory,
 * while the logs sit directly below the data directory. The functions only compute paths and
 * create nothing on disk.
 */
#include "app/folders.h"

#include "app/app_state.h"
#include "core/env.h"
#include "core/text.h"

namespace lkl::app {

std::filesystem::path game_dir(const Settings& settings, const std::filesystem::path& data_dir) {
    if (!settings.gameDir.empty())
        return std::filesystem::path(settings.gameDir);
    return data_dir / "game";
}

std::filesystem::path instance_dir(const std::filesystem::path& root, std::string_view pack) {
    if (pack.empty() || pack == "default")
        return root;
    return root / "instances" / std::string(pack);
}

std::filesystem::path current_instance_dir(const AppState& state) {
    // One snapshot supplies both the root and the pack, so a save in between cannot pair an old
    // root with a new pack.
    Settings copy = state.settings_snapshot();
    return instance_dir(game_dir(copy, state.data_dir), copy.pack);
}

std::filesystem::path absolute_path(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // A failure gives the path back as it came instead of throwing.
    return error ? path : absolute;
}

std::filesystem::path logs_dir(const std::filesystem::path& data_dir) {
    return data_dir / "logs";
}

namespace {

// Components without the empty one that a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts(path.begin(), path.end());
    if (!parts.empty() && parts.back().empty())
        parts.pop_back();
    return parts;
}

}  // namespace

std::string display_home_path(const std::filesystem::path& path,
                              const std::optional<std::filesystem::path>& home) {
    if (home && home->is_absolute()) {
        auto home_parts = components(*home);
        auto path_parts = components(path);
        // With the home /home/u/, the path /home/u/games/x matches in "/", "home" and "u" and
        // gives "~/games/x"; /home/u2 differs in the third part and stays whole. The home itself
        // gives "~/".
        if (path_parts.size() >= home_parts.size() &&
            std::equal(home_parts.begin(), home_parts.end(), path_parts.begin())) {
            std::string rest;
            for (std::size_t i = home_parts.size(); i < path_parts.size(); ++i) {
                if (!rest.empty())
                    rest += '/';
                rest += path_parts[i].string();
            }
            return "~/" + utf8_lossy(rest);
        }
    }
    return utf8_lossy(path.string());
}

std::string display_home_path(const std::filesystem::path& path) {
    std::optional<std::filesystem::path> home;
    if (auto value = get_env_nonempty("HOME"))
        home = std::filesystem::path(*value);
    return display_home_path(path, home);
}

}  // namespace lkl::app
