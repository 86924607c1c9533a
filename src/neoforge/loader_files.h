#pragma once

// Where a NeoForge loader version lives: in the game root (its version file,
// the marker of a finished installer run, the loader's client jar), and in the
// release repository (its installer and the installer's digest).

#include <filesystem>
#include <string>
#include <string_view>

namespace lkl::neoforge {

// "neoforge-<version>": the loader's folder and file names under versions/.
std::string loader_id(std::string_view version);

// <base>/releases/net/neoforged/neoforge/<version>/neoforge-<version>-installer.jar
std::string installer_url(std::string_view maven_base, std::string_view version);
// <data>/cache/neoforge-<version>-installer.jar
std::filesystem::path installer_jar_path(const std::filesystem::path& data_directory,
                                         std::string_view version);
// <root>/versions/neoforge-<version>/.installed
std::filesystem::path installed_marker_path(const std::filesystem::path& game_root,
                                            std::string_view version);

// Whether the installer has left the loader's version file; a check that
// fails counts as no.
bool neoforge_installed(const std::filesystem::path& game_root, std::string_view version);

// Whether the installer must run: on repair, when the loader's version file is
// missing, and when neither the marker of an earlier run nor the game root's
// pack state names this version.
bool installer_needed(const std::filesystem::path& game_root, std::string_view version,
                      bool repair);

}  // namespace lkl::neoforge
