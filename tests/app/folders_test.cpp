/*
 * Checks which folders the launcher uses, how it creates them and how it shows them to the player.
 * The path starts with the environment, which gives the data directory; the settings and that
 * directory give the game root, and the root and the pack give the instance directory. The path
 * functions run on plain tables of inputs and results, while the tests that create folders or read
 * the environment each work inside a sandbox. Permission bits are read back from disk, because a
 * successful result alone would not show that a new folder is private.
 */
#include "app/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/data_dir.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

namespace fs = std::filesystem;

// The rows fix the precedence: a non-empty LKL_DATA_DIR wins and is taken literally, even relative
// or with spaces; then an absolute XDG_DATA_HOME; then an absolute HOME with .local/share added.
// With XDG_DATA_HOME "xdg" and HOME "/home/ann", the relative value is passed over and the result
// is /home/ann/.local/share/zo-zazerede.
TEST(DataDir, FollowsTheEnvironment) {
    struct Case {
        const char* what;
        std::optional<std::string> lkl_data_dir;
        std::optional<std::string> xdg_data_home;
        std::optional<std::string> home;
        std::string expected;  // empty: no data directory
    };
    const Case cases[] = {
        {"explicit", "/srv/lkl", "/xdg", "/home/ann", "/srv/lkl"},
        {"relative stays relative", "rel/dir", std::nullopt, "/home/ann", "rel/dir"},
        {"taken as it is", " /x/ ", std::nullopt, std::nullopt, " /x/ "},
        {"empty is unset", "", "/xdg", "/home/ann", "/xdg/zo-zazerede"},
        {"xdg", std::nullopt, "/xdg", "/home/ann", "/xdg/zo-zazerede"},
        {"relative xdg ignored", std::nullopt, "xdg", "/home/ann",
         "/home/ann/.local/share/zo-zazerede"},
        {"empty xdg ignored", std::nullopt, "", "/home/ann", "/home/ann/.local/share/zo-zazerede"},
        {"home", std::nullopt, std::nullopt, "/home/ann", "/home/ann/.local/share/zo-zazerede"},
        {"no home", std::nullopt, std::nullopt, std::nullopt, ""},
        {"empty home", std::nullopt, std::nullopt, "", ""},
        {"relative home", std::nullopt, "rel", "home/ann", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox sandbox;
        // Unset and empty are different inputs here. An absent value is actively removed, since
        // one left in the environment would decide the case in place of the table.
        auto apply = [&](const char* name, const std::optional<std::string>& value) {
            if (value) {
                sandbox.env().set(name, *value);
            } else {
                sandbox.env().unset(name);
            }
        };
        apply("LKL_DATA_DIR", c.lkl_data_dir);
        apply("XDG_DATA_HOME", c.xdg_data_home);
        apply("HOME", c.home);
        auto dir = data_dir();
        if (c.expected.empty()) {
            ASSERT_FALSE(dir.ok());
            EXPECT_EQ(dir.error(), new_error(ErrorCode::io, "no data directory"));
        } else {
            ASSERT_TRUE(dir.ok());
            EXPECT_EQ(dir->string(), c.expected);
        }
    }
}

// Returns the permission bits with setuid, setgid and sticky, so a stray special bit also breaks a
// comparison. A path that cannot be examined gives 0, which matches none of the expected modes.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

TEST(EnsureDataDir, MakesNewFoldersPrivateAndLeavesExistingOnesAlone) {
    test::Sandbox sandbox;
    fs::create_directories(sandbox.root() / "shared");
    // The mode is set explicitly because the one given at creation depends on the process's umask.
    fs::permissions(sandbox.root() / "shared", fs::perms(0755));
    // The trailing slash gives the path an empty last component; the real last folder,
    // zo-zazerede, must still come out as 0700, and so must the intermediate "a".
    auto data = sandbox.root() / "shared" / "a" / "zo-zazerede/";
    ASSERT_TRUE(ensure_data_dir(data).ok());
    EXPECT_EQ(mode_of(sandbox.root() / "shared"), 0755u);
    EXPECT_EQ(mode_of(sandbox.root() / "shared" / "a"), 0700u);
    EXPECT_EQ(mode_of(sandbox.root() / "shared" / "a" / "zo-zazerede"), 0700u);
    EXPECT_TRUE(ensure_data_dir(data).ok()) << "an existing folder is fine";
}

TEST(CreateLauncherFolder, MakesTheDataDirectoryPrivateFirst) {
    test::Sandbox sandbox;
    auto data = sandbox.root() / "d";
    // Here the target lies inside a data directory that does not exist yet, so both have to be
    // made, and the outer one must end up private.
    ASSERT_TRUE(create_launcher_folder(data, data / "logs").ok());
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_TRUE(fs::is_directory(data / "logs"));

    // A game folder elsewhere does not make the data directory.
    auto other = sandbox.root() / "games" / "mc";
    ASSERT_TRUE(create_launcher_folder(sandbox.root() / "unused", other).ok());
    EXPECT_TRUE(fs::is_directory(other));
    EXPECT_FALSE(fs::exists(sandbox.root() / "unused"));
}

// An empty gameDir falls back to data/game. An empty pack and "default" both use the root itself,
// while another name adds instances/<pack>: "/games/mc" with "hard_core-2" gives
// /games/mc/instances/hard_core-2.
TEST(Folders, FollowTheSettings) {
    const fs::path data = "/data/zo-zazerede";
    struct Case {
        std::string game_dir;
        std::string pack;
        fs::path root;
        fs::path instance;
    };
    const Case cases[] = {
        {"", "", data / "game", data / "game"},
        {"", "default", data / "game", data / "game"},
        {"", "hard", data / "game", data / "game/instances/hard"},
        {"/games/mc", "hard_core-2", "/games/mc", "/games/mc/instances/hard_core-2"},
        {"/games/mc", "", "/games/mc", "/games/mc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.game_dir + " " + c.pack);
        Settings settings;
        settings.gameDir = c.game_dir;
        settings.pack = c.pack;
        EXPECT_EQ(game_dir(settings, data), c.root);
        EXPECT_EQ(instance_dir(game_dir(settings, data), c.pack), c.instance);
    }
    EXPECT_EQ(logs_dir(data), data / "logs");
}

// Home must match as whole path components, so /home/anna is not inside /home/ann. Home itself
// becomes "~/", with or without a trailing slash, and a missing or relative home shortens nothing.
// The byte FF is not valid UTF-8 and is shown as U+FFFD, the bytes EF BF BD.
TEST(DisplayHomePath, ShortensOnlyPathsInsideHome) {
    struct Case {
        fs::path path;
        std::optional<fs::path> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/ann/.local/share/zo-zazerede/game", "/home/ann", "~/.local/share/zo-zazerede/game"},
        {"/home/ann", "/home/ann", "~/"},
        {"/home/ann/", "/home/ann", "~/"},
        {"/home/ann/games", "/home/ann/", "~/games"},
        {"/home/anna/games", "/home/ann", "/home/anna/games"},
        {"/srv/games", "/home/ann", "/srv/games"},
        {"/home/ann/games", std::nullopt, "/home/ann/games"},
        {"/home/ann/games", "relative", "/home/ann/games"},
        {"/srv/\xff", "/home/ann", "/srv/\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(display_home_path(c.path, c.home), c.expected);
    }
}

TEST(DisplayHomePath, UsesHome) {
    test::Sandbox sandbox;
    EXPECT_EQ(display_home_path(sandbox.home() / "x" / "y"), "~/x/y");
}

}  // namespace
}  // namespace lkl::app
