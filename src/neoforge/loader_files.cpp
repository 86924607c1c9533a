/*
 * Derives a loader's names and places from its version and decides from what is on disk whether
 * its installer has to run. Paths under versions/ go through loader_id, so the version file and
 * the marker share one folder.
 */
#include "neoforge/loader_files.h"

#include "core/paths.h"
#include "minecraft/version_paths.h"
#include "sync/state.h"

namespace lkl::neoforge {

std::string loader_id(std::string_view version) {
    return "neoforge-" + std::string(version);
}

std::string installer_url(std::string_view maven_base, std::string_view version) {
    return std::string(maven_base) + "/releases/net/neoforged/neoforge/" + std::string(version) +
           "/neoforge-" + std::string(version) + "-installer.jar";
}

std::filesystem::path installer_jar_path(const std::filesystem::path& data_directory,
                                         std::string_view version) {
    return data_directory / "cache" / ("neoforge-" + std::string(version) + "-installer.jar");
}

std::filesystem::path installed_marker_path(const std::filesystem::path& game_root,
                                            std::string_view version) {
    return minecraft::version_dir(game_root, loader_id(version)) / ".installed";
}

bool neoforge_installed(const std::filesystem::path& game_root, std::string_view version) {
    return path_exists(minecraft::version_json_path(game_root, loader_id(version)));
}

bool installer_needed(const std::filesystem::path& game_root, std::string_view version,
                      bool repair) {
    // This comes before the marker check, so a marker left without its version file does not count
    // as installed.
    if (repair || !neoforge_installed(game_root, version))
        return true;
    if (path_exists(installed_marker_path(game_root, version)))
        return false;
    // Without a marker the recorded state decides: "21.1.5" there and "21.1.6" asked for gives
    // true.
    return sync::read_sync_state(game_root).neoforge != version;
}

}  // namespace lkl::neoforge
