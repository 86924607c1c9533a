#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/result.h"
#include "minecraft/version_json.h"

namespace lkl::install {

// Who plays, as play puts it together once the game token has arrived.
struct LaunchIdentity {
    std::string name{};  // the account's name
    // The game token: it travels in the game's environment only, never on its
    // command line, where every user of the machine could read it.
    std::string token{};
    std::string backend_url{};          // the backend address the installation used
    std::optional<std::string> uuid{};  // the account's id, dashed or not
    std::optional<std::string> ticket{};
};

// The player's launch settings, from play's one copy of the settings.
struct LaunchOptions {
    std::string jvm_args{};  // extra JVM options, white-space separated
    // The pack's instance folder: the game's working folder and its game folder.
    std::filesystem::path instance_dir{};
    std::uint32_t memory_mb = 4096;
};

// The game's command line.
struct LaunchCommand {
    std::filesystem::path program{};
    std::filesystem::path current_dir{};
    std::vector<std::string> args{};  // after argv[0]

    bool operator==(const LaunchCommand&) const = default;
};

// The command line of the installed game: heap size, the collector flags
// unless the player chose a collector, the player's JVM options exactly as
// typed, the version files' JVM arguments (vanilla, then the loader's), the
// main class (the loader's when its file names one, even empty) and their game
// arguments, with the placeholders filled in.
//
// The class path holds the loader's libraries, then the vanilla ones, one per
// group and artifact (the first listed wins; a library the rules refuse takes
// no key), each checked to be a file, then the client jar, unchecked.
//
// Creates <root>/versions/<launched id>/natives first ("io"), after refusing an
// unsafe launched id ("bad_data" "version id"); the folder stays when a later
// step fails. "bad_data" with the library's name when no path can be made for
// it, "install_incomplete" with its name when its file is missing or not a
// file, "bad_data" "no main class" when neither file names one, and "bad_data"
// with the path when the libraries folder or a class path entry holds the
// class path separator, which the game would split it at.
Result<LaunchCommand> build_launch_command(
    std::filesystem::path java, const std::filesystem::path& game_root,
    const minecraft::VersionJson& vanilla, const minecraft::VersionJson& launched,
    const std::filesystem::path& client_jar, const LaunchIdentity& identity,
    const LaunchOptions& options, const Platform& platform = this_platform);

}  // namespace lkl::install
