// Layouts in the launcher's real window, where WebKitGTK lays the page out
// and draws its scroll bars: the sign-in card at the smallest window with
// everything a card may hold, and the settings columns whether the page
// scrolls or not.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "launcher_window.h"

namespace lkl::test {
namespace {

const std::string which_view =
    "[...document.querySelectorAll('.view')].filter((v) => !v.hidden).map((v) => v.id).join()"
    " + ' ' + document.body.innerText";

// The page's measurements, given as JSON by `script`, which ends in done().
nlohmann::json measured(DriverSession& session, const std::string& script) {
    std::string answer = session.run(script);
    auto value = nlohmann::json::parse(answer, nullptr, false);
    if (value.is_discarded())
        return {{"error", answer}};
    return value;
}

// The frame, the card's scrolling side, the brand, and the submit button
// once the side has scrolled it into view, with the window's inner size.
const std::string signin_layout = R"js(
  const box = (element) => {
    const { top, right, bottom, left } = element.getBoundingClientRect();
    return { top, right, bottom, left };
  };
  const side = document.querySelector("#auth .auth-side");
  const submit = document.querySelector("#panel-register [type=submit]");
  const before = box(submit);
  submit.scrollIntoView({ block: "nearest" });
  requestAnimationFrame(() => done(JSON.stringify({
    window: { width: innerWidth, height: innerHeight },
    frame: box(document.querySelector("#auth .frame")),
    brand: box(document.querySelector(".auth-brand h1")),
    side: { scrollHeight: side.scrollHeight, clientHeight: side.clientHeight,
            overflowY: getComputedStyle(side).overflowY, padding: getComputedStyle(side).padding },
    before,
    submit: box(submit),
    error: document.querySelector("#panel-register .form-error").textContent,
  })));)js";

bool inside(const nlohmann::json& box, const nlohmann::json& window) {
    return box["top"].get<double>() >= 0 && box["left"].get<double>() >= 0 &&
           box["bottom"].get<double>() <= window["height"].get<double>() &&
           box["right"].get<double>() <= window["width"].get<double>();
}

TEST_F(PageInWindowTest, TheSignInCardScrollsInsideTheSmallestWindow) {
    // The backend is down: the offline banner shows, and the registration
    // fails with an error line under the form.
    start_backend("down");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#offline').hidden", which_view), "ok");
    ASSERT_TRUE(session.click("#auth-tabs [data-panel=register]"));
    ASSERT_TRUE(session.type("#panel-register [name=name]", "Steve"));
    ASSERT_TRUE(session.type("#panel-register [name=email]", "steve@example.net"));
    ASSERT_TRUE(session.type("#panel-register [name=password]", "secret-password\uE007"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#panel-register .form-error').hidden",
                               which_view),
              "ok");
    session.screenshot(1920, 1080, "window-large-register-error");
    session.screenshot(860, 580, "window-small-register-error");

    auto layout = measured(session, signin_layout);
    ASSERT_TRUE(layout.contains("window")) << layout.dump();
    ASSERT_EQ(layout["window"], (nlohmann::json{{"width", 860}, {"height", 580}})) << layout.dump();
    EXPECT_FALSE(layout["error"].get<std::string>().empty()) << layout.dump();
    EXPECT_TRUE(inside(layout["frame"], layout["window"])) << layout.dump();
    EXPECT_TRUE(inside(layout["brand"], layout["window"])) << layout.dump();
    EXPECT_EQ(layout["side"]["padding"], "12px") << layout.dump();
    EXPECT_EQ(layout["side"]["overflowY"], "auto") << layout.dump();
    EXPECT_GT(layout["side"]["scrollHeight"].get<int>(), layout["side"]["clientHeight"].get<int>())
        << "the card is taller than the window: " << layout.dump();
    EXPECT_TRUE(inside(layout["submit"], layout["window"]))
        << "the submit button is reached by scrolling the side: " << layout.dump();
}

// The right edges of both settings columns, of the pages' area (where the
// hero and the account page end) and of the settings' scrolling box, and
// whether that box scrolls.
const std::string settings_edges = R"js(
  const settings = document.querySelector(".settings");
  const columns = [...settings.querySelectorAll(":scope > .column")];
  done(JSON.stringify({
    window: { width: innerWidth, height: innerHeight },
    pages: document.querySelector(".pages").getBoundingClientRect().right,
    columns: columns.map((c) => c.getBoundingClientRect().right),
    widths: columns.map((c) => c.getBoundingClientRect().width),
    scrolls: settings.scrollHeight > settings.clientHeight,
  }));)js";

TEST_F(PageInWindowTest, TheSettingsColumnsEndWithTheOtherPagesAtEverySize) {
    start_backend("demo");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#auth').hidden", which_view), "ok");
    ASSERT_TRUE(session.type("#panel-login [name=login]", "Steve"));
    ASSERT_TRUE(session.type("#panel-login [name=password]", "secret"));
    ASSERT_TRUE(session.click("#panel-login [type=submit]"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#main').hidden", which_view), "ok");
    session.settle();
    ASSERT_TRUE(session.click(".rail-item[data-page=settings]"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#page-settings').hidden"), "ok");

    // The small window scrolls the settings, the large one does not.
    for (auto [width, height, name, scrolls] : {std::tuple{860, 580, "window-small-settings", true},
                                                {1920, 1080, "window-large-settings", false}}) {
        // The pointer leaves the rail, so no tooltip covers the page.
        session.move_pointer(std::stoi(session.run("done(String(innerWidth))")) - 4, 4);
        session.screenshot(width, height, name);
        auto edges = measured(session, settings_edges);
        ASSERT_TRUE(edges.contains("window")) << edges.dump();
        ASSERT_EQ(edges["window"], (nlohmann::json{{"width", width}, {"height", height}}))
            << edges.dump();
        EXPECT_EQ(edges["scrolls"], scrolls) << edges.dump();
        const double pages = edges["pages"].get<double>();
        EXPECT_NEAR(edges["columns"][1].get<double>(), pages, 0.5) << name << edges.dump();
        EXPECT_NEAR(edges["widths"][0].get<double>(), edges["widths"][1].get<double>(), 0.5)
            << name << edges.dump();
    }
}

}  // namespace
}  // namespace lkl::test
