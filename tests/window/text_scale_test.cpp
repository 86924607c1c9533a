// The launcher's window under a desktop text scale (GDK_DPI_SCALE, as GNOME's
// "Large text" or a scaled font resolution give it): WebKit zooms the whole
// page by the scale, so the window grows by it and the page keeps the room it
// is laid out for, within the screen (1920 x 1080 here, all of it work area).

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher_window.h"

namespace lkl::test {
namespace {

struct Size {
    int width;
    int height;
};

nlohmann::json to_json(Size size) {
    return {{"width", size.width}, {"height", size.height}};
}

struct ScaleCase {
    std::string scale;  // GDK_DPI_SCALE
    Size window;        // the window at start
    Size page;          // the page's CSS pixels at start
    Size least_window;  // the window made as small as it goes
    Size least_page;
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
    *out << "GDK_DPI_SCALE=" << c.scale;
}

class TextScaleTest : public PageInWindowTest, public ::testing::WithParamInterface<ScaleCase> {
  protected:
    // The window's size as the driver sees it, and the page's inner size.
    static nlohmann::json sizes(DriverSession& session) {
        nlohmann::json sizes;
        auto rect = session.client().Get(session.base() + "/window/rect");
        auto value = rect ? nlohmann::json::parse(rect->body, nullptr, false) : nlohmann::json();
        if (value.contains("value"))
            sizes["window"] = {{"width", value["value"]["width"]},
                               {"height", value["value"]["height"]}};
        auto page = nlohmann::json::parse(
            session.run("done(JSON.stringify({width: innerWidth, height: innerHeight}))"), nullptr,
            false);
        sizes["page"] = page;
        return sizes;
    }

    // Both pages a player sees most at the window's size of now, the pointer
    // away at the window's top edge so no tooltip covers them. The driver's
    // clicks miss their element in a zoomed page (under 1.5 the sign-in's
    // submit button took none), so the page clicks the rail itself and the
    // sign-in is sent with Enter.
    static void shots(DriverSession& session, Size window, const std::string& name) {
        for (const char* page : {"play", "settings"}) {
            session.run(std::string("document.querySelector(\".rail-item[data-page='") + page +
                        "']\").click(); done('')");
            ASSERT_EQ(session.wait_for(std::string("!document.querySelector('#page-") + page +
                                       "').hidden"),
                      "ok");
            session.settle();
            int right = std::stoi(session.run("done(String(window.innerWidth))"));
            session.move_pointer(std::max(right - 4, 0), 4);
            session.screenshot(window.width, window.height,
                               name + "-" + (page == std::string("play") ? "home" : page));
        }
    }
};

TEST_P(TextScaleTest, ThePageKeepsItsRoomAtStartAndAtTheLeastSize) {
    const ScaleCase& c = GetParam();
    start_backend("demo");
    DriverSession session(log("driver"), LKL_PROGRAM, {{"GDK_DPI_SCALE", c.scale}});
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(page_report(session)["view"], "auth");

    nlohmann::json at_start = sizes(session);
    EXPECT_EQ(at_start["window"], to_json(c.window)) << at_start.dump();
    EXPECT_EQ(at_start["page"], to_json(c.page)) << at_start.dump();

    ASSERT_TRUE(session.type("#panel-login [name=login]", "Steve"));
    ASSERT_TRUE(session.type("#panel-login [name=password]", "secret\uE007"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#main').hidden"), "ok");
    session.settle();
    const std::string name = "window-scale-" + c.scale;
    shots(session, c.window, name + "-start");

    // Asked for less than any minimum, the window stops at its least size.
    shots(session, {400, 300}, name + "-least");
    nlohmann::json least = sizes(session);
    EXPECT_EQ(least["window"], to_json(c.least_window)) << least.dump();
    EXPECT_EQ(least["page"], to_json(c.least_page)) << least.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Scales, TextScaleTest,
    ::testing::Values(ScaleCase{"1", {1060, 680}, {1060, 680}, {860, 580}, {860, 580}},
                      ScaleCase{"1.25", {1325, 850}, {1060, 680}, {1075, 725}, {860, 580}},
                      ScaleCase{"1.5", {1590, 1020}, {1060, 680}, {1290, 870}, {860, 580}},
                      // Too large for the screen: the window takes all of it
                      // at start and keeps its width's room at the least.
                      ScaleCase{"2", {1920, 1080}, {960, 540}, {1720, 1080}, {860, 540}}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) {
        std::string name = info.param.scale;
        for (char& c : name)
            if (c == '.')
                c = '_';
        return "Scale" + name;
    });

}  // namespace
}  // namespace lkl::test
