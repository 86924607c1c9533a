/*
 * Checks how the major version is read out of a java banner and in which order java programs are
 * proposed. The first part feeds a table of texts to parse_java_version, with no process involved.
 * The second sets or clears two environment variables in a sandbox, calls find_java and compares
 * the whole list, order included.
 */
#include "java/version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/platform.h"
#include "java/discovery.h"
#include "support/sandbox.h"

namespace lkl::java {
namespace {

struct VersionCase {
    std::string text;
    // Holds nullopt where the text must give no version at all.
    std::optional<std::uint32_t> major;

    // The text's first line, quoted, names the case instead of its bytes.
    friend void PrintTo(const VersionCase& c, std::ostream* os) {
        *os << ::testing::PrintToString(c.text.substr(0, c.text.find('\n')));
    }
};

class JavaVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(JavaVersion, ReadsTheMajorBetweenTheQuotes) {
    EXPECT_EQ(parse_java_version(GetParam().text), GetParam().major) << GetParam().text;
}

// A leading 1 marks the old numbering, where the second number counts: "1.8.0_392" gives 8, while
// "1" and "1." have no second number and give none. The major must fit 32 bits, so 4294967295 is
// read and 4294967296 is not. In the row with -Dlevel="1.8" the first quoted text would give 8,
// but the quote after the word version wins and gives 17. In the row with 22 and then 11, the
// quoted text runs on to the next line's quote, and the reader does not fall back to 11.
INSTANTIATE_TEST_SUITE_P(
    Table, JavaVersion,
    ::testing::Values(
        VersionCase{"version \"21.0.2\"", 21}, VersionCase{"version \"1.8.0_392\"", 8},
        VersionCase{"version \"17-ea\"", 17}, VersionCase{"version \"21+35\"", 21},
        // Without a closing quote the version runs to the end.
        VersionCase{"version \"21", 21}, VersionCase{"version \"22.0.1 and more", 22},
        VersionCase{"version \"1\"", std::nullopt}, VersionCase{"version \"1.\"", std::nullopt},
        VersionCase{"version \"+21\"", std::nullopt},
        VersionCase{"version \"4294967296\"", std::nullopt},
        VersionCase{"version \"4294967295\"", 4294967295u},
        VersionCase{"version \"\"", std::nullopt}, VersionCase{"version \"x21\"", std::nullopt},
        VersionCase{"openjdk version 21.0.2", std::nullopt},
        // The banner's own quotes count, whatever a note before it quotes.
        VersionCase{"picked \"up\" version \"21\"", 21},
        VersionCase{"Picked up JAVA_TOOL_OPTIONS: -Dsun.java2d.fontpath=\"/usr/share/fonts\"\n"
                    "openjdk version \"21.0.5\" 2024-10-15\n",
                    21},
        VersionCase{"Picked up _JAVA_OPTIONS: -Dlevel=\"1.8\"\njava version \"17.0.2\"\n", 17},
        // Without a closing quote the version runs past its line to the end of
        // the whole text (or to a quote on a later line): no version.
        VersionCase{"openjdk version \"21\n", std::nullopt},
        VersionCase{"openjdk version \"21\nOpenJDK Runtime Environment (build 21+35)\n",
                    std::nullopt},
        VersionCase{"openjdk version \"22\nversion \"11\"\n", std::nullopt},
        VersionCase{"Picked up X: -Dy=1\nopenjdk version \"21", 21},
        // Without any `version "` the first quoted part counts.
        VersionCase{"Picked up X: -Dy=\"a\"\njava 21\n", std::nullopt},
        VersionCase{"runtime \"17.0.1\" (build 17)", 17},
        VersionCase{"openjdk version \"21.0.5\" 2024-10-15\n"
                    "OpenJDK Runtime Environment Temurin-21.0.5+11 (build "
                    "21.0.5+11-LTS)\n"
                    "OpenJDK 64-Bit Server VM Temurin-21.0.5+11 (build "
                    "21.0.5+11-LTS, mixed mode, sharing)\n",
                    21}));

class FindJava : public ::testing::Test {
  protected:
    test::Sandbox sandbox;
    // Needs sandbox to be initialised first, hence the order of the two members.
    std::filesystem::path data = sandbox.data_dir();
};

TEST_F(FindJava, ListsTheSetVariablesAroundTheOwnRuntimeAndTheBareName) {
    // An unset variable is nullopt and an empty one is "". The first two rows expect the same list
    // for both.
    struct Case {
        std::optional<std::string> lkl_java;
        std::optional<std::string> java_home;
        std::vector<std::string> expected;  // "" stands for the own runtime
    };
    // The platform is passed in, so both executable names are checked whatever system the test
    // runs on.
    for (const Platform* platform : {&linux_platform, &windows_platform}) {
        std::string exe(platform->java_executable);
        // The last row shows the full order: LKL_JAVA as given, even when relative, then the own
        // runtime, then bin and the executable under JAVA_HOME, then the bare name.
        for (const Case& row : {
                 Case{std::nullopt, std::nullopt, {"", exe}},
                 Case{"", "", {"", exe}},
                 Case{"/opt/java17/bin/java", std::nullopt, {"/opt/java17/bin/java", "", exe}},
                 Case{std::nullopt, "/usr/lib/jvm/21", {"", "/usr/lib/jvm/21/bin/" + exe, exe}},
                 Case{"relative/java", "/jh", {"relative/java", "", "/jh/bin/" + exe, exe}},
             }) {
            // Each row sets or unsets both variables, as a value left from the row before would
            // otherwise add a candidate.
            for (auto [name, value] :
                 {std::pair{"LKL_JAVA", row.lkl_java}, std::pair{"JAVA_HOME", row.java_home}}) {
                if (value)
                    sandbox.env().set(name, *value);
                else
                    sandbox.env().unset(name);
            }
            std::vector<std::string> expected;
            // The 17 in the path matches the major passed to find_java below. Nothing here creates
            // these files, so the list names places to try, not programs known to exist.
            for (const auto& entry : row.expected)
                expected.push_back(
                    entry.empty() ? (data / "runtime" / "java-17" / "bin" / exe).string() : entry);
            std::vector<std::string> got;
            for (const auto& candidate : find_java(data, 17, *platform))
                got.push_back(candidate.string());
            EXPECT_EQ(got, expected) << exe << " LKL_JAVA=" << row.lkl_java.value_or("(unset)")
                                     << " JAVA_HOME=" << row.java_home.value_or("(unset)");
        }
    }
}

}  // namespace
}  // namespace lkl::java
