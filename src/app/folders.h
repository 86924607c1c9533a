#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings.h"

namespace lkl::app {

class AppState;

// The shared game root: gameDir when it is not empty, else <data>/game.
std::filesystem::path game_dir(const Settings& settings, const std::filesystem::path& data_dir);

// A pack's game directory: the root itself for "" and "default" (exact case),
// else <root>/instances/<pack>. Settings only ever hold valid pack ids, so the
// id is one plain component.
std::filesystem::path instance_dir(const std::filesystem::path& root, std::string_view pack);

// The instance directory of the pack in force, from one settings copy.
std::filesystem::path current_instance_dir(const AppState& state);

// The path made absolute against the launcher's folder, lexically: links are
// not resolved, so files land where the relative path named them.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// <data>/logs, where the game's log goes.
std::filesystem::path logs_dir(const std::filesystem::path& data_dir);

// The text the page shows for a folder: "~/" and the rest when the folder lies
// in the home folder (compared component by component), else the path itself;
// invalid UTF-8 is replaced. The home folder is $HOME when it is absolute.
std::string display_home_path(const std::filesystem::path& path);
// The same with the home folder given; none means there is no home folder.
std::string display_home_path(const std::filesystem::path& path,
                              const std::optional<std::filesystem::path>& home);

}  // namespace lkl::app
