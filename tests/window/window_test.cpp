#include <gtk/gtk.h>

#include <string>

#include "page_harness.h"

namespace lkl::test {
namespace {

struct Pixel {
    int red = -1, green = -1, blue = -1;
};

Pixel pixel_at(GdkWindow* window, int x, int y) {
    Pixel pixel;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
    if (!shot)
        return pixel;
    const guchar* data = gdk_pixbuf_read_pixels(shot);
    pixel = {data[0], data[1], data[2]};
    g_object_unref(shot);
    return pixel;
}

// The page paints nothing of its own, so what shows is the window's own
// background: what the player sees before any page has painted.
TEST_F(PageTest, WindowMainOpensCentredWithItsSizesAndBackground) {
    open("blank.html");
    ASSERT_TRUE(run_until(
        [&] { return shell->page_ready() && gtk_widget_get_mapped(GTK_WIDGET(shell->window())); }));
    GtkWindow* window = shell->window();
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    EXPECT_STREQ(gtk_window_get_title(window), "Larkspire");
    EXPECT_TRUE(shell->has_main_window());

    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1060);
    EXPECT_EQ(height, 680);
    int x = 0, y = 0;
    gdk_window_get_origin(surface, &x, &y);
    GdkRectangle screen;
    gdk_monitor_get_geometry(gdk_display_get_monitor_at_window(gdk_display_get_default(), surface),
                             &screen);
    EXPECT_NEAR(x, screen.x + (screen.width - 1060) / 2, 1);
    EXPECT_NEAR(y, screen.y + (screen.height - 680) / 2, 1);

    // Other tests' windows open centred on the same display, and the X server
    // leaves the pixels of a covered window undefined (black under Xvfb): the
    // window is brought to the top before each look, as the player would see it.
    Pixel seen;
    bool dark = run_until(
        [&] {
            gdk_window_raise(surface);
            seen = pixel_at(surface, width / 2, height / 2);
            return seen.red == 25 && seen.green == 17 && seen.blue == 19;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(dark) << "the window shows rgb(" << seen.red << ", " << seen.green << ", "
                      << seen.blue << "), not #191113";

    // Smaller than the minimum: the window stops at 860 x 580. Larger works,
    // there is no maximum.
    gtk_window_resize(window, 400, 300);
    ASSERT_TRUE(run_until(
        [&] {
            gtk_window_get_size(window, &width, &height);
            return width != 1060 || height != 680;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(width, 860);
    EXPECT_EQ(height, 580);
    gtk_window_resize(window, 1500, 1000);
    ASSERT_TRUE(run_until(
        [&] {
            gtk_window_get_size(window, &width, &height);
            return width != 860;
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(width, 1500);
    EXPECT_EQ(height, 1000);

    // The window can be hidden and shown again, as play and the watcher do.
    shell->hide_main_window();
    ASSERT_TRUE(run_until([&] { return !gtk_widget_get_visible(GTK_WIDGET(window)); }));
    EXPECT_TRUE(shell->has_main_window());
    shell->show_main_window();
    shell->focus_main_window();
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE; }));

    shell->exit(7);
    EXPECT_EQ(shell->run(), 7);
}

// A desktop that changes its text scale while the launcher runs (GNOME's
// "Large text" sets Xft/DPI at once): WebKit zooms the page anew, and the
// window's least size follows, so the page never has less room than it is
// laid out for. The size the window has is the player's and stays.
TEST_F(PageTest, TheLeastSizeFollowsATextScaleThatChangesWhileTheWindowShows) {
    open("blank.html");
    ASSERT_TRUE(run_until(
        [&] { return shell->page_ready() && gtk_widget_get_mapped(GTK_WIDGET(shell->window())); }));
    GtkWindow* window = shell->window();
    GtkSettings* settings = gtk_settings_get_default();
    int dpi = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
    ASSERT_EQ(dpi, 96 * 1024) << "the display gives a text scale of its own";

    int width = 0, height = 0;
    auto size_becomes = [&](int w, int h) {
        return run_until(
            [&] {
                gtk_window_get_size(window, &width, &height);
                return width == w && height == h;
            },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(size_becomes(1060, 680)) << width << " x " << height;

    // 150%: the page's 860 x 580 take 1290 x 870 of the window's pixels.
    g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
    EXPECT_TRUE(size_becomes(1290, 870)) << width << " x " << height;
    gtk_window_resize(window, 400, 300);
    EXPECT_TRUE(size_becomes(1290, 870)) << width << " x " << height;

    // Back at 100%, the window may be made as small as before.
    g_object_set(settings, "gtk-xft-dpi", 96 * 1024, nullptr);
    gtk_window_resize(window, 400, 300);
    EXPECT_TRUE(size_becomes(860, 580)) << width << " x " << height;

    shell->exit(0);
    EXPECT_EQ(shell->run(), 0);
}

}  // namespace
}  // namespace lkl::test
