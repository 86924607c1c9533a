// The launcher's web process dies under a signed-in player: the window loads
// the page again, and the stored session brings the home page back.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_window.h"
#include "support/eventually.h"
#include "support/processes.h"

namespace lkl::test {
namespace {

using namespace std::chrono_literals;

const std::string home_shown =
    "!document.querySelector('#main').hidden &&"
    "document.querySelector('#play-name').textContent === 'Steve' &&"
    "document.querySelectorAll('#pack-chips .chip').length === 3";
const std::string what_shows =
    "[...document.querySelectorAll('.view')].filter((v) => !v.hidden).map((v) => v.id).join()"
    " + ' ' + document.querySelector('#play-name').textContent";

// The launcher's processes below this test: through the driver, and for the
// web process through the sandbox's helpers as well.
std::vector<pid_t> below_this_test(std::string_view name) {
    return descendants_named(::getpid(), name);
}

TEST_F(PageInWindowTest, AKilledWebProcessGivesThePageBackSignedIn) {
    start_backend("demo");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(page_report(session)["view"], "auth") << read_all(log("backend"));
    ASSERT_TRUE(session.type("#panel-login [name=login]", "Steve"));
    ASSERT_TRUE(session.type("#panel-login [name=password]", "secret"));
    ASSERT_TRUE(session.click("#panel-login [type=submit]"));
    ASSERT_EQ(session.wait_for(home_shown, what_shows), "ok") << read_all(log("backend"));
    // Gone with the document: what shows afterwards is a new page.
    session.run("window.beforeTheEnd = true; done('ok');");

    // The driver started the launcher with its inspector server on a port of
    // the driver's choice, the only one the launcher listens on.
    auto launcher = below_this_test("zo-zazerede");
    ASSERT_EQ(launcher.size(), 1u);
    auto inspector = listening_port(launcher.front());
    ASSERT_TRUE(inspector);
    auto web = below_this_test("WebKitWebProces");
    ASSERT_EQ(web.size(), 1u);
    ASSERT_EQ(::kill(web.front(), SIGKILL), 0);
    // The launcher takes one automation session at a time: the driver that
    // started it has to have dropped its own, which it does once it learns of
    // the end, before a second driver can open one.
    ASSERT_TRUE(eventually(
        [&] {
            return session.run("done('alive');").find("invalid session id") != std::string::npos;
        },
        90s));

    DriverSession again(log("driver-again"), "127.0.0.1:" + std::to_string(*inspector));
    ASSERT_TRUE(again.ready()) << read_all(log("driver-again"));
    // A script that runs while the new page replaces the empty one ends with
    // the driver's error, and the page is asked again; the page itself
    // waits, so no pause comes between.
    std::string shown = eventually_seen(
        [&] { return again.wait_for("!window.beforeTheEnd && " + home_shown, what_shows); },
        [](const std::string& answer) { return !answer.starts_with("{"); }, 90s, 0ms);
    EXPECT_EQ(shown, "ok") << read_all(log("backend"));
    // Signed in from session.json: the form was not sent again.
    EXPECT_EQ(again.run("done(document.querySelector('#panel-login [name=password]').value)"), "");
    auto now = below_this_test("WebKitWebProces");
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now.front(), web.front());
    again.screenshot(860, 580, "window-small-home-after-crash");
}

}  // namespace
}  // namespace lkl::test
