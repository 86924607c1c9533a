/*
 * Checks the opening steps of an installation: the manifest is validated, the game root is
 * created, and then a Java of the required major version is chosen. The order shows in what a
 * failure leaves behind, since a bad manifest creates no folder and neither early failure sends a
 * progress event. install_game is used for the refusals that come first, and prepare_install where
 * the chosen Java matters.
 */
#include "install/driver.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace lkl::install {
namespace {

using testing::InstallTest;
using testing::progress;

class Driver : public InstallTest {
  protected:
    // Builds a manifest without files, so the tests depend only on the two version strings and the
    // Java major, 21 unless given.
    static api::Manifest manifest(std::string minecraft, std::string neoforge,
                                  std::uint32_t java = 21) {
        return api::Manifest{.game = api::Game{std::move(minecraft), std::move(neoforge), java},
                             .version = "7",
                             .files = {}};
    }
};

TEST_F(Driver, RefusesManifestsBeforeCreatingAnything) {
    struct Row {
        std::string name;
        api::Manifest manifest;
        std::string message;
    };
    // One byte over the longest version that the next test shows to be accepted.
    std::string long_name(65, '1');
    std::vector<Row> rows{
        {"no game", api::Manifest{.game = std::nullopt, .version = "7", .files = {}},
         "the backend has no game.json"},
        {"65 bytes", manifest(long_name, "21.1.77"), "game versions"},
        {"leading dot", manifest(".1.21", "21.1.77"), "game versions"},
        {"slash", manifest("1.21/../x", "21.1.77"), "game versions"},
        {"blank", manifest("1.21 1", "21.1.77"), "game versions"},
        {"non-ASCII", manifest("1.21\xc3\xa9", "21.1.77"), "game versions"},
        {"empty", manifest("", "21.1.77"), "game versions"},
        {"bad loader version", manifest("1.21.1", "21.1.77\\x"), "game versions"},
        // "neoforge-" and 56 bytes: a version id past 64 bytes.
        {"loader id too long", manifest("1.21.1", std::string(56, '1')), "game versions"},
        {"both bad", manifest("/", ".."), "game versions"},
    };
    // Every row must fail with the same code and leave no trace, which holds only if the checks
    // run before the folder is made and before Java is looked for.
    for (const Row& row : rows) {
        auto result = install_game(context, row.manifest, false);
        ASSERT_FALSE(result.ok()) << row.name;
        EXPECT_EQ(result.error(), new_error(ErrorCode::bad_manifest, row.message)) << row.name;
        EXPECT_FALSE(std::filesystem::exists(context.game_root)) << row.name;
        EXPECT_TRUE(events().empty()) << row.name;
    }
}

TEST_F(Driver, MakesTheGameRootThenSettlesJavaForThePacksMajor) {
    auto java = java_at("jdk17/bin/java", 17);
    context.settings.javaPath = java.string();
    // Versions of every allowed kind, one of them exactly 64 bytes long, the
    // other as long as makes a loader id of 64 bytes.
    std::string longest = "1.21.1-rc1+build_7" + std::string(46, 'a');
    // Guards the arithmetic: the readable part has 18 bytes and the padding 46. For the loader it
    // is 12 and 43, which with the 9 bytes of "neoforge-" again makes 64.
    ASSERT_EQ(longest.size(), 64u);
    std::string longest_loader = "21.1.77-beta" + std::string(43, 'b');
    ASSERT_EQ(("neoforge-" + longest_loader).size(), 64u);
    // None of these three levels is created by the test, so the parents have to be made as well.
    context.game_root = sandbox.root() / "games" / "deep" / "root";

    auto chosen = prepare_install(context, manifest(longest, longest_loader, 17));
    ASSERT_TRUE(chosen.ok()) << chosen.error().message;
    EXPECT_EQ(*chosen, java);
    EXPECT_TRUE(std::filesystem::is_directory(context.game_root));
    // Choosing Java is the only step that reports progress here.
    EXPECT_EQ(events(), std::vector<std::string>{progress("java")});

    // The same Java is too old for a pack that leaves the major out (21).
    auto defaulted = json::parse<api::Manifest>(
        R"({"game":{"minecraft":"1.21.1","neoforge":"21.1.77"},"version":"7","files":[]})");
    ASSERT_TRUE(defaulted.ok());
    auto refused = prepare_install(context, *defaulted);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), new_error(ErrorCode::java_invalid, "Java 17 < 21"));
}

TEST_F(Driver, AGameRootThatCannotBeMadeIsIo) {
    sandbox.write_file("blocker", "a file");
    // The parent is a regular file, so creating the folder fails with the system's "not a
    // directory" error, number 20 on Linux.
    context.game_root = sandbox.root() / "blocker" / "game";
    auto result = install_game(context, manifest("1.21.1", "21.1.77"), false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), new_error(ErrorCode::io, "Not a directory (os error 20)"));
    // The folder comes before the Java step, so its failure leaves no "java" event.
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace lkl::install
