#include "shell/window_sizes.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace lkl::shell {

// Beside Size itself, where the test's printer looks for it.
static void PrintTo(const Size& size, std::ostream* out) {
    *out << size.width << " x " << size.height;
}

namespace {

TEST(PageZoom, IsTheViewsZoomTimesTheTextScaleUnlessOnlyTextZooms) {
    struct Case {
        double level;
        double dpi;
        bool text_only;
        double zoom;
    };
    for (const Case& c : {
             Case{1.0, 96, false, 1.0},
             Case{1.0, 120, false, 1.25},
             Case{1.0, 144, false, 1.5},
             Case{1.0, 192, false, 2.0},
             Case{2.0, 144, false, 3.0},
             Case{1.0, 72, false, 0.75},
             // No resolution from the display: WebKit counts 96 dpi.
             Case{1.0, -1, false, 1.0},
             Case{1.5, 0, false, 1.5},
             // Only the text grows: the page keeps its CSS pixels.
             Case{1.0, 144, true, 1.0},
             Case{2.0, 144, true, 1.0},
         }) {
        EXPECT_DOUBLE_EQ(page_zoom(c.level, c.dpi, c.text_only), c.zoom)
            << "level " << c.level << ", " << c.dpi << " dpi, text only " << c.text_only;
    }
}

TEST(WindowSizes, GrowByTheZoomWithinTheWorkArea) {
    const Size page{1060, 680};
    const Size least{860, 580};
    const Size full_hd{1920, 1080};
    struct Case {
        double zoom;
        std::optional<Size> area;
        Size size;
        Size minimum;
    };
    for (const Case& c : {
             Case{1.0, full_hd, {1060, 680}, {860, 580}},
             Case{1.25, full_hd, {1325, 850}, {1075, 725}},
             Case{1.5, full_hd, {1590, 1020}, {1290, 870}},
             // The desktop's scale at 110%: 96 × 1.1 dpi over 96 is a hair
             // above 1.1, which costs no pixel.
             Case{96 * 1.1 / 96, full_hd, {1166, 748}, {946, 638}},
             // A zoom that gives no whole pixel rounds up: the page never
             // gets less than its room.
             Case{1.33, full_hd, {1410, 905}, {1144, 772}},
             // Too large for the screen: both stop at its work area.
             Case{2.0, full_hd, {1920, 1080}, {1720, 1080}},
             Case{2.0, Size{1920, 1040}, {1920, 1040}, {1720, 1040}},
             Case{1.5, Size{1600, 900}, {1590, 900}, {1290, 870}},
             // A small screen keeps the window on it at any scale.
             Case{1.0, Size{1024, 570}, {1024, 570}, {860, 570}},
             // Below 1, the page's CSS pixels take fewer of the window's.
             Case{0.75, full_hd, {795, 510}, {645, 435}},
             // No work area known, or an empty one: the zoom alone decides.
             Case{2.0, std::nullopt, {2120, 1360}, {1720, 1160}},
             Case{1.5, Size{0, 0}, {1590, 1020}, {1290, 870}},
             // A zoom that is no number at all counts as none.
             Case{0.0, full_hd, {1060, 680}, {860, 580}},
             Case{-1.0, full_hd, {1060, 680}, {860, 580}},
         }) {
        WindowSizes sizes = window_sizes(page, least, c.zoom, c.area);
        EXPECT_EQ(sizes.size, c.size) << "zoom " << c.zoom;
        EXPECT_EQ(sizes.minimum, c.minimum) << "zoom " << c.zoom;
    }
}

}  // namespace
}  // namespace lkl::shell
