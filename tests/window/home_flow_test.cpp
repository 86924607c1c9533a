#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher_window.h"
#include "support/eventually.h"
#include "wallpaper.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The colour in the middle of the hero's picture, as the page script that
// tells whether it is near red, green and blue.
std::string hero_near(int red, int green, int blue) {
    return "(() => {"
           "  const image = document.querySelector('.hero-image.shown');"
           "  if (!image || !image.complete || !image.naturalWidth) return false;"
           "  const canvas = document.createElement('canvas');"
           "  canvas.width = canvas.height = 5;"
           "  const context = canvas.getContext('2d');"
           "  context.drawImage(image, 0, 0, 5, 5);"
           "  const [r, g, b] = context.getImageData(2, 2, 1, 1).data;"
           "  return Math.abs(r - " +
           std::to_string(red) + ") < 24 && Math.abs(g - " + std::to_string(green) +
           ") < 24 && Math.abs(b - " + std::to_string(blue) +
           ") < 24;"
           "})()";
}

// The home page and the settings of the real launcher against fake-backend
// "demo", signed in as Steve: the packs, the pack choice and the colours,
// each landing in settings.json.
class HomeFlowTest : public PageInWindowTest {
  protected:
    // settings.json once `holds` is true of it, or its last reading after 30 s.
    nlohmann::json settings_when(const std::function<bool(const nlohmann::json&)>& holds) {
        return eventually_seen(
            [&] {
                return nlohmann::json::parse(read_all(sandbox.data_dir() / "settings.json"),
                                             nullptr, false);
            },
            [&](const nlohmann::json& settings) { return settings.is_object() && holds(settings); },
            30s, 50ms);
    }

    // Signs Steve in through the page's bridge and starts the page again, as
    // the next start of the launcher would.
    void sign_in(DriverSession& session) {
        ASSERT_EQ(page_report(session)["view"], "auth") << read_all(log("backend"));
        std::string account = session.invoke("login", {{"login", "Steve"}, {"password", "secret"}});
        ASSERT_EQ(nlohmann::json::parse(account, nullptr, false).value("name", ""), "Steve")
            << account;
        session.client().Post(session.base() + "/refresh", "{}", "application/json");
        ASSERT_EQ(session.wait_for("!document.querySelector('#main').hidden &&"
                                   "!document.querySelector('#pack-picker').hidden &&"
                                   "document.querySelectorAll('#pack-chips .chip').length === 3"),
                  "ok")
            << read_all(log("backend"));
    }
};

TEST_F(HomeFlowTest, ChoosingTheOtherPackAndOwnColoursLandInTheSettings) {
    // Both packs have a wallpaper of the same name: after the choice the
    // other pack's file must show, not the one read before.
    const Colour dusk_top{70, 60, 200}, dusk_bottom{30, 20, 110};
    const Colour meadow_top{60, 200, 80}, meadow_bottom{20, 110, 40};
    write_wallpaper(sandbox.data_dir(), "main", "view.png", dusk_top, dusk_bottom);
    write_wallpaper(sandbox.data_dir(), "creative", "view.png", meadow_top, meadow_bottom);
    start_backend("demo");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    sign_in(session);

    auto home = nlohmann::json::parse(session.run(R"js(
        done(JSON.stringify({
          name: document.querySelector("#play-name").textContent,
          chips: [...document.querySelectorAll("#pack-chips .chip")].map((c) => c.textContent.slice(1)),
          pack: document.querySelector("#pack-name").textContent,
          menu: [...document.querySelectorAll("#pack-menu .menu-item")].map((i) => i.querySelector(".menu-text span").textContent),
          marks: document.querySelectorAll("#pack-menu .pack-mark").length,
        }));)js"),
                                      nullptr, false);
    EXPECT_EQ(home["name"], "Steve") << home.dump();
    EXPECT_EQ(home["chips"], nlohmann::json({"Minecraft 1.21.1", "NeoForge 21.1.77", "Модов: 1"}))
        << home.dump();
    EXPECT_EQ(home["pack"], "Основной") << home.dump();
    EXPECT_EQ(home["menu"], nlohmann::json({"Основной", "Творческий"})) << home.dump();
    EXPECT_EQ(home["marks"], 2) << home.dump();
    // The picture is read, cut and shown by the web view itself.
    EXPECT_EQ(session.wait_for(hero_near(50, 40, 155)), "ok");
    session.screenshot(860, 580, "window-small-home");
    session.screenshot(1920, 1080, "window-large-home");

    ASSERT_TRUE(session.click("#pack-button"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#pack-menu').hidden"), "ok");
    session.settle();
    ASSERT_TRUE(session.click("#pack-menu .menu-item:not(.selected)"));
    auto chosen =
        settings_when([](const nlohmann::json& s) { return s.value("pack", "") == "creative"; });
    EXPECT_EQ(chosen.value("pack", ""), "creative") << chosen.dump();
    EXPECT_EQ(
        session.wait_for("document.querySelector('#pack-name').textContent === 'Творческий' &&"
                         "document.querySelector('#pack-menu').hidden"),
        "ok");
    EXPECT_EQ(session.wait_for(hero_near(40, 155, 60)), "ok");
    EXPECT_EQ(chosen.value("colorMode", ""), "dynamic") << "the rest stays as it was";

    ASSERT_TRUE(session.click(".rail-item[data-page='settings']"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#page-settings').hidden"), "ok");
    session.settle();
    const std::string primary = "document.documentElement.style.getPropertyValue('--primary')";
    // "Картинка": the colours follow the green picture, far from the pink.
    std::string before = session.run("done(" + primary + ");");
    EXPECT_NE(before, "rgb(255 176 203)");
    ASSERT_TRUE(session.click("#color-mode [data-mode='manual']"));
    auto own =
        settings_when([](const nlohmann::json& s) { return s.value("colorMode", "") == "manual"; });
    EXPECT_EQ(own.value("colorMode", ""), "manual") << own.dump();
    EXPECT_EQ(own.value("pack", ""), "creative") << own.dump();
    // The stored hue, 340, in the page's colours once the fade has run.
    EXPECT_EQ(
        session.wait_for(
            primary + " === 'rgb(255 173 225)' && !document.querySelector('#hue-item').hidden",
            primary),
        "ok");
}

TEST_F(HomeFlowTest, ThePageIsPaintedWithoutAGpuAndItsEndlessMotionsThenAskForFewFrames) {
    // The test display is Xvfb, whose GL is Mesa's software rasteriser; the
    // tests also run composited when WebKit's own variable asks for it.
    const bool composited = std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr;
    start_backend("demo");
    DriverSession session(log("driver"));
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    sign_in(session);
    EXPECT_NE(
        read_all(log("driver"))
            .find(composited ? "rendering: composited on the GPU, as WebKit's environment asks"
                             : "rendering: painted on the processor (the display's GL: "),
        std::string::npos)
        << read_all(log("driver"));
    ASSERT_EQ(
        session.wait_for("document.getAnimations().some((a) => a.animationName === 'pulse') &&"
                         "document.getAnimations().some((a) => a.animationName === 'spin')",
                         "document.getAnimations().map((a) => a.animationName).join()"),
        "ok");
    // The live dot's halo and the restart badge; composited, every motion
    // keeps every frame.
    EXPECT_EQ(session.run("done(document.getAnimations().filter((a) => a.effect.getComputedTiming()"
                          ".iterations === Infinity).map((a) => a.animationName + ' ' + "
                          "(a.frameRate ?? 'every frame')).join())"),
              composited ? "pulse every frame,spin every frame" : "pulse 12,spin 12");
    EXPECT_EQ(
        session.run("done(document.getAnimations().filter((a) => a.animationName === 'rise')"
                    ".every((a) => (a.frameRate ?? 'auto') === 'auto') ? 'auto' : 'limited')"),
        "auto");
}

}  // namespace
}  // namespace lkl::test
