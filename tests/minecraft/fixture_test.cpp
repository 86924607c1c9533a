/*
 * Runs the version parser, the rules and the download collection over one stored version file
 * instead of small hand-written documents. Each test reads the file anew through release() and
 * then looks at one step: the keys that were read, the arguments a system gets, or the files a
 * system fetches. The expected counts and names belong to the fixture, so they have to change
 * together with it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/platform.h"
#include "minecraft/downloads.h"
#include "minecraft/rules.h"
#include "minecraft/version_json.h"

// A version file in the shape of a current release: both argument forms,
// feature and arch rules, and natives libraries for several systems.
namespace lkl::minecraft {
namespace {

namespace fs = std::filesystem;

// The base folder is a macro set by the build, so the tests don't depend on the working directory.
fs::path fixture(const char* name) {
    return fs::path(LKL_TESTS_DIR) / "minecraft" / "fixtures" / name;
}

// A file that can't be read is parsed as empty text, so the failure shows up twice and the test
// goes on with an empty record. The error text is only touched when the expectation fails, because
// googletest evaluates the streamed part only then.
VersionJson release() {
    auto text = read_file(fixture("version-1.21.1.json"));
    EXPECT_TRUE(text.ok());
    auto version = parse_version_json(text.ok() ? *text : "");
    EXPECT_TRUE(version.ok()) << version.error().text();
    return version.ok() ? *version : VersionJson{};
}

// The texts that the rules allow, as the launch command would take them.
std::vector<std::string> allowed_texts(const std::vector<Arg>& args, const Platform& platform) {
    std::vector<std::string> texts;
    for (const Arg& arg : args) {
        if (const auto* plain = std::get_if<Plain>(&arg)) {
            texts.push_back(plain->text);
        } else if (const auto& ruled = std::get<Ruled>(arg); rules_allow(ruled.rules, platform)) {
            // One ruled argument can add several texts, so the result may be longer than the
            // number of allowed arguments.
            for (std::string& text : value_texts(ruled.value))
                texts.push_back(std::move(text));
        }
    }
    return texts;
}

// A set drops the folders' order and repeated names, so a caller that cares about repeats must
// check the list's size as well.
std::set<std::string> file_names(const std::vector<download::DownloadItem>& items) {
    std::set<std::string> names;
    for (const auto& item : items)
        names.insert(std::filesystem::path(item.target).filename().string());
    return names;
}

TEST(ReleaseFixture, ReadsTheModelledKeys) {
    VersionJson version = release();
    EXPECT_EQ(version.id, "1.21.1");
    EXPECT_EQ(version.main_class, "net.minecraft.client.main.Main");
    EXPECT_FALSE(version.inherits_from.has_value());
    ASSERT_TRUE(version.asset_index.has_value());
    EXPECT_EQ(version.asset_index->id, "17");
    EXPECT_EQ(version.asset_index->size, 447033u);
    ASSERT_TRUE(version.downloads.has_value());
    EXPECT_EQ(version.downloads->client.size, 26836906u);
    // This counts the libraries as read, before any rule is applied: the download test below keeps
    // 6 of them on Linux and 8 on Windows, next to the client jar.
    EXPECT_EQ(version.libraries.size(), 13u);
    EXPECT_EQ(version.arguments.game.size(), 26u);
    EXPECT_EQ(version.arguments.jvm.size(), 11u);
}

TEST(ReleaseFixture, ArgumentsPerSystem) {
    VersionJson version = release();
    // Every feature is off, so none of the ruled game arguments applies.
    std::vector<std::string> game = allowed_texts(version.arguments.game, linux_platform);
    // Of the 26 entries read, the 22 plain ones remain; the other 4 are ruled and drop out.
    EXPECT_EQ(game.size(), 22u);
    EXPECT_EQ(game.front(), "--username");
    EXPECT_EQ(game.back(), "${version_type}");

    std::vector<std::string> linux_jvm = allowed_texts(version.arguments.jvm, linux_platform);
    EXPECT_EQ(linux_jvm.front(), "-Djava.library.path=${natives_directory}");
    EXPECT_EQ(linux_jvm.back(), "${classpath}");
    EXPECT_EQ(linux_jvm.size(), 8u) << "no osx, windows or x86 argument";

    std::vector<std::string> windows_jvm = allowed_texts(version.arguments.jvm, windows_platform);
    // This has to stop the test on a wrong count, since front() on an empty vector is undefined.
    // Windows gets one text more than Linux, and it stands first because the file's order is kept.
    ASSERT_EQ(windows_jvm.size(), 9u);
    EXPECT_EQ(
        windows_jvm.front(),
        "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump");
}

TEST(ReleaseFixture, DownloadListsPerSystem) {
    VersionJson version = release();
    auto on_linux = collect_version_downloads("/g", version);
    ASSERT_TRUE(on_linux.ok());
    EXPECT_EQ(on_linux->front().target, fs::path("/g/versions/1.21.1/1.21.1.jar"));
    EXPECT_EQ(
        file_names(*on_linux),
        (std::set<std::string>{"1.21.1.jar", "oshi-core-6.4.10.jar", "blocklist-1.0.10.jar",
                               "lwjgl-3.3.3.jar", "lwjgl-3.3.3-natives-linux.jar",
                               "lwjgl-glfw-3.3.3.jar", "lwjgl-glfw-3.3.3-natives-linux.jar"}));
    // The set above would hide a file listed twice; the count of 7 rules that out.
    EXPECT_EQ(on_linux->size(), 7u);
    for (const auto& item : *on_linux) {
        EXPECT_TRUE(item.size.has_value()) << item.url;
        ASSERT_TRUE(item.digest.has_value()) << item.url;
        // A SHA-1 digest is 20 bytes, so 40 hex digits.
        EXPECT_EQ(item.digest->hex.size(), 40u);
    }
    // Index 4 works because the client jar is item 0 and the libraries follow in the order of the
    // version file.
    EXPECT_EQ(
        (*on_linux)[4].url,
        "https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar");
    EXPECT_EQ((*on_linux)[4].target,
              fs::path("/g/libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"));

    // Only the platform is named, so the other options keep their defaults and the same public
    // server is used.
    auto on_windows = collect_version_downloads("/g", version, {.platform = windows_platform});
    ASSERT_TRUE(on_windows.ok());
    EXPECT_EQ(on_windows->size(), 9u);
    EXPECT_EQ(file_names(*on_windows).count("lwjgl-3.3.3-natives-windows-x86.jar"), 1u)
        << "library rules name only the system, so every Windows natives jar is fetched";
    EXPECT_EQ(file_names(*on_windows).count("lwjgl-3.3.3-natives-linux.jar"), 0u);
}

}  // namespace
}  // namespace lkl::minecraft
