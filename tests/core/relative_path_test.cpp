/*
 * Checks that a relative path is joined to a base only when each of its components is a plain
 * name, and that the result equals what std::filesystem builds by appending those components one
 * by one.
 */
#include "core/relative_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace lkl {
namespace {

namespace fs = std::filesystem;

TEST(JoinRelative, OnlyPlainNamesStayInsideTheBase) {
    // The last row needs its explicit length of 3: made from the bare literal, the string would
    // end at the NUL and be the accepted "a".
    const std::pair<std::string, std::optional<fs::path>> cases[] = {
        {"a/b.jar", fs::path("/base/a/b.jar")},
        {"a", fs::path("/base/a")},
        {"a..b/c", fs::path("/base/a..b/c")},
        {"", std::nullopt},
        {"/a", std::nullopt},
        {"a/", std::nullopt},
        {"a//b", std::nullopt},
        {"./a", std::nullopt},
        {"a/.", std::nullopt},
        {"a/../b", std::nullopt},
        {"..", std::nullopt},
        {"C:/x", std::nullopt},
        {"a/b:c", std::nullopt},
        {"a\\b", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& [relative, joined] : cases) {
        EXPECT_EQ(join_relative("/base", relative), joined) << relative;
    }

    // The text is what appending each component to the base path gives.
    for (const char* base : {"/base", "/base/", "/", "", "rel/x"}) {
        // operator/= adds a separator only where one is needed, so "/base" and "/base/" both give
        // "/base/a/b.jar" and the empty base gives "a/b.jar".
        fs::path appended = base;
        appended /= "a";
        appended /= "b.jar";
        EXPECT_EQ(join_relative_text(base, "a/b.jar"), appended.native()) << base;
        EXPECT_EQ(join_relative(base, "a/b.jar"), appended) << base;
    }
    EXPECT_EQ(join_relative_text("/base", "a/../b"), std::nullopt);
}

}  // namespace
}  // namespace lkl
