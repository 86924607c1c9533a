#include "core/env.h"

#include "core/client_secret.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/sandbox.h"

extern char** environ;

namespace lkl {
namespace {

TEST(EnvironmentWith, ReplacesSameNamesAndAddsNewOnesLast) {
    test::EnvGuard env;
    env.set("LKL_TEST_REPLACED", "before");
    env.unset("LKL_TEST_ADDED");
    std::vector<std::string> before;
    for (char** entry = environ; *entry; ++entry)
        before.emplace_back(*entry);

    auto entries = environment_with({{"LKL_TEST_REPLACED", "after"}, {"LKL_TEST_ADDED", "a=b"}});

    std::vector<std::string> expected;
    for (const auto& entry : before)
        if (entry != "LKL_TEST_REPLACED=before")
            expected.push_back(entry);
    expected.push_back("LKL_TEST_REPLACED=after");
    expected.push_back("LKL_TEST_ADDED=a=b");
    EXPECT_EQ(entries, expected);
    // The process itself keeps what it had.
    EXPECT_EQ(get_env("LKL_TEST_REPLACED"), "before");
    EXPECT_EQ(get_env("LKL_TEST_ADDED"), std::nullopt);
}

TEST(EnvironmentWith, ANameIsMatchedWhole) {
    test::EnvGuard env;
    env.set("LKL_TEST_NAME_LONGER", "kept");
    auto entries = environment_with({{"LKL_TEST_NAME", "x"}});
    EXPECT_NE(std::find(entries.begin(), entries.end(), "LKL_TEST_NAME_LONGER=kept"),
              entries.end());
}

// The client secret leaves the environment for memory, so whatever starts
// later inherits an environment without it.
TEST(ClientSecret, IsTakenOutOfTheEnvironmentAndKept) {
    test::EnvGuard env;
    env.set("LKL_GOOGLE_CLIENT_SECRET", "s3cret=x");
    take_client_secret_from_environment();
    EXPECT_EQ(kept_client_secret(), "s3cret=x");
    EXPECT_EQ(get_env("LKL_GOOGLE_CLIENT_SECRET"), std::nullopt);
    for (const auto& entry : environment_with({}))
        EXPECT_FALSE(entry.starts_with("LKL_GOOGLE_CLIENT_SECRET=")) << entry;

    // An empty value is kept as it is: what counts as usable is the sign-in's
    // business. Unset gives none.
    env.set("LKL_GOOGLE_CLIENT_SECRET", "");
    take_client_secret_from_environment();
    EXPECT_EQ(kept_client_secret(), "");
    env.unset("LKL_GOOGLE_CLIENT_SECRET");
    take_client_secret_from_environment();
    EXPECT_EQ(kept_client_secret(), std::nullopt);
}

}  // namespace
}  // namespace lkl
