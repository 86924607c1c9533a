// Google sign-in in the launcher's real window: the button, the browser
// that comes back to the launcher's loopback redirect with a code, the
// code exchanged at the stand-in Google and the backend's session.

#include <gtest/gtest.h>

#include <string>

#include "game_flow.h"

namespace lkl::test {
namespace {

TEST_F(FlowTest, SignsInWithGoogle) {
    start_backend("google");
    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, launcher_env());
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#auth').hidden &&"
                               "!document.querySelector('#google-box').hidden"),
              "ok");
    shots(session, "google");

    ASSERT_TRUE(session.click("#google"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#main').hidden"), "ok")
        << read_all(log("browser"));
    EXPECT_EQ(session.run("done(document.querySelector('#play-name').textContent)"), "Steve");

    // The browser went to Google's page and on to the launcher's redirect.
    std::string browser = log_when("browser", "answer");
    EXPECT_TRUE(browser.starts_with("open " + google.url("/o/oauth2/v2/auth?"))) << browser;
    EXPECT_NE(browser.find("\nanswer 200\n"), std::string::npos) << browser;
    auto exchanges = google.requests();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(query_value(exchanges[1].body, "code"), "flow-code");
    EXPECT_EQ(query_value(exchanges[1].body, "client_id"), "flows-client");
}

// A browser may open spare connections to the redirect address before it
// loads it and leave them silent; the launcher answers the real redirect
// beside them, and the sign-in completes while they are still open.
TEST_F(FlowTest, SignsInWithGoogleBesideSilentSpareConnections) {
    start_backend("google");
    auto env = launcher_env();
    env["LKL_TEST_BROWSER_SPARE"] = "2";
    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, env);
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#auth').hidden &&"
                               "!document.querySelector('#google-box').hidden"),
              "ok");

    ASSERT_TRUE(session.click("#google"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#main').hidden"), "ok")
        << read_all(log("browser"));
    EXPECT_EQ(session.run("done(document.querySelector('#play-name').textContent)"), "Steve");

    std::string browser = log_when("browser", "answer");
    EXPECT_NE(browser.find("\nspare 2\nanswer 200\n"), std::string::npos) << browser;
    auto exchanges = google.requests();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(query_value(exchanges[1].body, "code"), "flow-code");
}

}  // namespace
}  // namespace lkl::test
