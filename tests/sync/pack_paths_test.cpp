/*
 * Pins down where a pack's file may land on disk, which URL it may be fetched from, and which
 * paths count as the user's own. The tests pass literal strings and compare what comes back; /i
 * and /r are merely roots to join to. For targets and URLs alike, an empty optional means refusal.
 */
#include "sync/pack_paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lkl::sync {
namespace {

namespace fs = std::filesystem;

// A protected name counts only as the whole first component and in exact case: savesbackup,
// mods/saves and Saves all pass, while saves is refused with or without something below it.
TEST(PackFileTarget, ProtectedNamesAndUnsafePathsAreRefused) {
    const std::pair<const char*, std::optional<fs::path>> cases[] = {
        {"mods/a.jar", fs::path("/i/mods/a.jar")},
        {"savesbackup/x", fs::path("/i/savesbackup/x")},
        {"config/.zo-zazerede.json", fs::path("/i/config/.zo-zazerede.json")},
        {"mods/saves/x", fs::path("/i/mods/saves/x")},
        {"options.txt", fs::path("/i/options.txt")},
        {"Saves/x", fs::path("/i/Saves/x")},
        {"saves", std::nullopt},
        {"saves/world/level.dat", std::nullopt},
        {"assets/x", std::nullopt},
        {"versions/1.21.1/1.21.1.jar", std::nullopt},
        {"libraries/a.jar", std::nullopt},
        {".zo-zazerede.json", std::nullopt},
        // The safe join refuses the rest (see its own table).
        {"mods/../saves/x", std::nullopt},
        {"/mods/a.jar", std::nullopt},
    };
    for (const auto& [path, target] : cases)
        EXPECT_EQ(pack_file_target("/i", path), target) << path;

    // In the game root the other packs' folders are out of reach as well.
    EXPECT_EQ(pack_file_target("/r", "instances/other/mods/a.jar", true), std::nullopt);
    // The bare folder name is refused too, but a longer name that merely starts with it is not.
    // With false as the last argument, instances is an ordinary folder.
    EXPECT_EQ(pack_file_target("/r", "instances", true), std::nullopt);
    EXPECT_EQ(pack_file_target("/r", "instancesx/a", true), fs::path("/r/instancesx/a"));
    EXPECT_EQ(pack_file_target("/i", "instances/a", false), fs::path("/i/instances/a"));
}

TEST(PackFileUrl, OnlyTheBackendsFilePath) {
    EXPECT_EQ(pack_file_url("https://b.test//", "/v1/files/a.jar"),
              "https://b.test/v1/files/a.jar");
    EXPECT_EQ(pack_file_url("https://b.test", "/v1/files/"), "https://b.test/v1/files/");
    // The prefix needs its closing slash, and two dots are refused even inside a name, as in a..b.
    for (const char* refused : {"/v1/files", "/v1/files/a..b", "/v1/filesx/a",
                                "https://evil.test/v1/files/a", "v1/files/a.jar", ""}) {
        EXPECT_EQ(pack_file_url("https://b.test", refused), std::nullopt) << refused;
    }
}

TEST(UserFiles, KeptOutOfRemovalInOrder) {
    EXPECT_FALSE(not_user_file("options.txt"));
    EXPECT_FALSE(not_user_file("servers.dat"));
    EXPECT_TRUE(not_user_file("config/options.txt"));
    // The match is on the whole path and its case, so Options.txt stays in the list.
    EXPECT_EQ(
        skip_user_files({"mods/a.jar", "options.txt", "config/b", "servers.dat", "Options.txt"}),
        (std::vector<std::string>{"mods/a.jar", "config/b", "Options.txt"}));
}

}  // namespace
}  // namespace lkl::sync
