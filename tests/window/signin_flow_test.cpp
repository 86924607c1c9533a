// The sign-in flow in the launcher's real window against fake-backend, as a
// player goes through it: typing the nick and password, the home page with
// the player's name and skin, signing out; and a slow backend that gets one
// login however often the player presses Enter or clicks while it waits.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher_window.h"
#include "support/eventually.h"
#include "support/skin_png.h"

namespace lkl::test {
namespace {

const std::string auth_shown = "!document.querySelector('#auth').hidden";
const std::string main_shown = "!document.querySelector('#main').hidden";
const std::string which_view =
    "[...document.querySelectorAll('.view')].filter((v) => !v.hidden).map((v) => v.id).join()"
    " + ' ' + document.querySelector('#snackbar').textContent";

// The pixel of every player head at (1, 1), the face's second texel, as
// "r,g,b,a" joined by spaces.
std::string head_pixels(DriverSession& session) {
    return session.run(
        "done([...document.querySelectorAll('canvas.head')]"
        "  .map((c) => [...c.getContext('2d').getImageData(1, 1, 1, 1).data].join(','))"
        "  .join(' '));");
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// How many requests of `line` ("POST /v1/launcher/login") the backend has
// printed, once it printed at least one or a minute has passed: it prints
// what it received every 100 ms.
std::size_t requests_logged(const std::filesystem::path& log, const std::string& line) {
    eventually([&] { return count_of(read_all(log), line) > 0; }, std::chrono::seconds(60),
               std::chrono::milliseconds(50));
    return count_of(read_all(log), line);
}

TEST_F(PageInWindowTest, SignsInWithTheFormShowsTheSkinAndSignsOut) {
    start_backend("demo");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(session.wait_for(auth_shown, which_view, 60), "ok") << read_all(log("backend"));

    ASSERT_TRUE(session.type("#panel-login [name=login]", "Steve"));
    ASSERT_TRUE(session.type("#panel-login [name=password]", "secret"));
    ASSERT_TRUE(session.click("#panel-login [type=submit]"));
    ASSERT_EQ(session.wait_for(main_shown, which_view, 60), "ok") << read_all(log("backend"));
    EXPECT_EQ(session.run("arguments[0](document.querySelector('#play-name').textContent)"),
              "Steve");

    // Both heads, the rail's and the profile's, show the demo skin's face.
    std::ostringstream face;
    face << int(demo_skin_face[0]) << ',' << int(demo_skin_face[1]) << ',' << int(demo_skin_face[2])
         << ",255";
    std::string both = face.str() + " " + face.str();
    std::string heads_drawn =
        "[...document.querySelectorAll('canvas.head')].every((c) => "
        "c.getContext('2d').getImageData(1, 1, 1, 1).data.join() === '" +
        face.str() + "')";
    EXPECT_EQ(session.wait_for(heads_drawn), "ok") << head_pixels(session);
    EXPECT_EQ(head_pixels(session), both);

    ASSERT_TRUE(session.click(".rail-item[data-page=account]"));
    session.settle();
    ASSERT_TRUE(session.click("#logout"));
    ASSERT_EQ(session.wait_for(auth_shown, which_view, 60), "ok");
    EXPECT_EQ(session.run("arguments[0](String(!document.querySelector('#panel-login').hidden))"),
              "true");
    EXPECT_EQ(session.invoke("account"), "null");
    EXPECT_EQ(requests_logged(log("backend"), "POST /v1/launcher/logout"), 1u)
        << read_all(log("backend"));
}

TEST_F(PageInWindowTest, ASlowBackendGetsOneLoginForEnterAndAClick) {
    start_backend("slow");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(session.wait_for(auth_shown, which_view, 90), "ok") << read_all(log("backend"));

    ASSERT_TRUE(session.type("#panel-login [name=login]", "Steve"));
    // Enter submits; the backend answers 3 s later.
    ASSERT_TRUE(session.type("#panel-login [name=password]", "secret\uE007"));
    const std::string waiting =
        "document.querySelector('#panel-login [type=submit]').classList.contains('loading')";
    EXPECT_EQ(session.run("arguments[0](String(" + waiting + "))"), "true");
    // The waiting button takes no click; the driver may refuse the click
    // for that, or deliver it where the button is.
    session.click("#panel-login [type=submit]");
    session.type("#panel-login [name=password]", "\uE007");
    EXPECT_EQ(session.run("arguments[0](String(" + waiting + "))"), "true")
        << "all of it happened while the first login waited";

    ASSERT_EQ(session.wait_for(main_shown, which_view, 60), "ok") << read_all(log("backend"));
    EXPECT_EQ(requests_logged(log("backend"), "POST /v1/launcher/login"), 1u)
        << read_all(log("backend"));
}

}  // namespace
}  // namespace lkl::test
