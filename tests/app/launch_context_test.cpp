#include "app/launch_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/url_opener.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

std::vector<std::string> environment_of(GAppLaunchContext* context) {
    std::vector<std::string> entries;
    gchar** environment = g_app_launch_context_get_environment(context);
    for (gchar** entry = environment; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    g_strfreev(environment);
    return entries;
}

// A browser or file manager started for the launcher must not inherit the
// Google client secret, while the rest of the environment (the display, the
// locale) still reaches it.
TEST(LaunchContext, CarriesTheEnvironmentWithoutTheClientSecret) {
    test::EnvGuard env;
    env.set("LKL_GOOGLE_CLIENT_SECRET", "s3cret");
    env.set("LKL_LAUNCH_CONTEXT_PROBE", "kept");

    LaunchContext context = launch_context_without_secrets();
    std::vector<std::string> entries = environment_of(context.get());

    EXPECT_NE(std::find(entries.begin(), entries.end(), "LKL_LAUNCH_CONTEXT_PROBE=kept"),
              entries.end());
    for (const std::string& entry : entries)
        EXPECT_FALSE(entry.starts_with("LKL_GOOGLE_CLIENT_SECRET=")) << entry;
}

// As for folders: with no browser registered the address cannot be opened,
// and the failure comes back with GIO's text. Nothing on this machine is
// ever started.
TEST(OpenUrlWithDefaultHandler, ReportsAMissingHandlerAsIo) {
    test::Sandbox sandbox;
    sandbox.hide_desktop_handlers();

    auto result = open_url_with_default_handler("https://127.0.0.1:9/o/oauth2/v2/auth?state=x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "io");
    EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace lkl::app
