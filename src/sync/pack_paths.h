#pragma once

// Where a pack manifest's file may go in an instance directory and where it is
// fetched from. A manifest comes from the network, so its paths are checked
// before they touch the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lkl::sync {

// None for paths under saves, assets, versions or libraries, for the state
// file itself, and for anything join_relative refuses; else the target inside
// the instance directory, as text (a pack may list many thousands). An
// instance directory that is the game root itself holds every other pack's
// folder under instances, so there that folder is refused too.
std::optional<std::string> pack_file_target(const std::filesystem::path& instance_dir,
                                            std::string_view path,
                                            bool instance_is_game_root = false);

// base URL (trailing '/' dropped) + url, only for a url that is_backend_file_path
// accepts.
std::optional<std::string> pack_file_url(std::string_view base_url, std::string_view url);

// The player's own files, fetched only when absent and never removed as stale.
bool not_user_file(std::string_view path);
std::vector<std::string> skip_user_files(std::vector<std::string> paths);

}  // namespace lkl::sync
