/*
 * Checks how placeholders are filled in from a map of values, first in single strings and then in
 * whole argument lists, where expand_arguments also applies each argument's rules for a platform
 * and appends the result to the caller's list.
 */
#include "install/placeholders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lkl::install {
namespace {

TEST(Placeholders, OneScanFromTheLeft) {
    // auth_xuid is known but empty, so it vanishes from the text, while a key that is not listed
    // stays as written.
    const Placeholders values{
        {"version_name", "1.21.1"},
        {"auth_player_name", "a${version_name}"},
        {"game_directory", "/games/$HOME"},
        {"auth_xuid", ""},
    };
    struct Row {
        std::string text;
        std::string expected;
    };
    // After an unknown key the scan goes on inside the braces, not behind them, so the inner
    // placeholder of ${${version_name}} is still found.
    for (const Row& row : {
             Row{"${version_name}", "1.21.1"},
             Row{"-Dv=${version_name}-${version_name}", "-Dv=1.21.1-1.21.1"},
             Row{"${version_name}${auth_xuid}${version_name}",
                 "1.21.1"
                 "1.21.1"},
             // A value put in is never read again.
             Row{"--username ${auth_player_name}", "--username a${version_name}"},
             Row{"${game_directory}/x", "/games/$HOME/x"},
             // Unknown keys, lone and unclosed dollars are copied.
             Row{"--width ${resolution_width}", "--width ${resolution_width}"},
             Row{"${VERSION_NAME}", "${VERSION_NAME}"},
             Row{"${}", "${}"},
             Row{"cost $5 $", "cost $5 $"},
             Row{"${version_name", "${version_name"},
             Row{"$${version_name}", "$1.21.1"},
             Row{"${${version_name}}", "${1.21.1}"},
             Row{"${a${version_name}", "${a1.21.1"},
             Row{"", ""},
         })
        EXPECT_EQ(substitute_placeholders(row.text, values), row.expected) << row.text;
}

TEST(Placeholders, ArgumentsApplyByTheirRules) {
    // The last rule that matches decides: the final entry is allowed, then disallowed for x86_64,
    // and both platforms here drop it.
    auto args = json::parse<std::vector<minecraft::Arg>>(R"([
        "-Dname=${version_name}",
        {"rules": [], "value": "always"},
        {"rules": [{"action": "allow", "os": {"name": "linux"}}],
         "value": ["--linux", "${version_name}"]},
        {"rules": [{"action": "allow", "os": {"name": "windows"}}], "value": "--windows"},
        {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
        {"rules": [{"action": "allow"}, {"action": "disallow", "os": {"arch": "x86_64"}}],
         "value": "--not-on-x86_64"}
    ])");
    ASSERT_TRUE(args.ok()) << args.error().text();
    const Placeholders values{{"version_name", "v"}};

    // The entry already present must survive in front.
    std::vector<std::string> linux_args{"first"};
    expand_arguments(*args, values, linux_args);
    EXPECT_EQ(linux_args,
              (std::vector<std::string>{"first", "-Dname=v", "always", "--linux", "v"}));

    std::vector<std::string> windows_args;
    expand_arguments(*args, values, windows_args, windows_platform);
    EXPECT_EQ(windows_args, (std::vector<std::string>{"-Dname=v", "always", "--windows"}));
}

}  // namespace
}  // namespace lkl::install
