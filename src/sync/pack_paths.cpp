/*
 * Turns a manifest entry into a target on disk and a download address, or refuses it. The sync
 * calls pack_file_target both before fetching an entry and before removing a stale one, so a rule
 * changed here affects both.
 */
#include "sync/pack_paths.h"

#include <array>

#include "core/backend_files.h"
#include "core/relative_path.h"
#include "core/text.h"
#include "sync/state.h"

namespace lkl::sync {

namespace {

constexpr std::array<std::string_view, 4> protected_folders = {"saves", "assets", "versions",
                                                               "libraries"};

}  // namespace

std::optional<std::string> pack_file_target(const std::filesystem::path& instance_dir,
                                            std::string_view path, bool instance_is_game_root) {
    // Without a '/', find gives npos and the whole path is taken: a bare "saves" is refused like
    // "saves/a", while "mods/saves/a" gives "mods" and passes.
    std::string_view first = path.substr(0, path.find('/'));
    for (std::string_view folder : protected_folders) {
        if (first == folder)
            return std::nullopt;
    }
    if (instance_is_game_root && first == "instances")
        return std::nullopt;
    if (path == state_file_name)
        return std::nullopt;
    return join_relative_text(instance_dir.native(), path);
}

std::optional<std::string> pack_file_url(std::string_view base_url, std::string_view url) {
    if (!is_backend_file_path(url))
        return std::nullopt;
    std::string_view base = without_trailing_slashes(base_url);
    std::string joined;
    joined.reserve(base.size() + url.size());
    joined.append(base).append(url);
    return joined;
}

bool not_user_file(std::string_view path) {
    // Whole paths are compared, so "config/options.txt" is still an ordinary pack file.
    return path != "options.txt" && path != "servers.dat";
}

std::vector<std::string> skip_user_files(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& path) { return !not_user_file(path); });
    return paths;
}

}  // namespace lkl::sync
