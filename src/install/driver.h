#pragma once

#include <filesystem>

#include "api/records.h"
#include "core/result.h"
#include "job/context.h"
#include "minecraft/version_json.h"

namespace lkl::install {

// What the launch is built from.
struct InstalledGame {
    // The Minecraft version's JSON and the loader's (id "neoforge-<version>").
    minecraft::VersionJson vanilla;
    minecraft::VersionJson loader;
    // The Java executable the Java stage chose.
    std::filesystem::path java_exe;
    // <root>/versions/<loader id>/<loader id>.jar, the loader's client jar.
    std::filesystem::path client_jar;
};

// The installation's first steps, before any game file is fetched: the
// manifest must have a game section ("bad_manifest" "the backend has no
// game.json") whose Minecraft and loader versions, and the loader's version id
// "neoforge-<version>", are safe names ("bad_manifest" "game versions");
// then the game root is made with its parents ("io"), "java" is reported, and
// the Java stage runs for game.java. Nothing is created when a check fails.
// Gives the Java executable.
Result<std::filesystem::path> prepare_install(const job::JobContext& context,
                                              const api::Manifest& manifest);

// Brings the pack's game into a playable state, stage after stage: Java, the
// Minecraft version with its libraries and assets, the NeoForge loader with
// its libraries and client jar, and the pack's own files. Stops at the first
// failure and returns its error unchanged. Nothing is rolled back: what the
// stages before it put on disk stays for the next run. With `repair` every
// file is checked against its digest and the loader installer runs again.
Result<InstalledGame> install_game(const job::JobContext& context, const api::Manifest& manifest,
                                   bool repair);

}  // namespace lkl::install
