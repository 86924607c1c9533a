/*
 * Paints a vertical two-colour gradient into a pixbuf and saves it as a PNG in a pack's wallpaper
 * folder, failing the running test if the save fails.
 */
#include "wallpaper.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace lkl::test {

namespace fs = std::filesystem;

void write_wallpaper(const fs::path& data, const std::string& pack, const std::string& name,
                     const Colour& top, const Colour& bottom) {
    fs::path folder =
        data / "game" / "instances" / pack / "config" / "lkc_1_21_1_nf" / "wallpapers";
    fs::create_directories(folder);
    const int width = 1280, height = 720;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so they are addressed by stride, not by width * 3.
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Signed int arithmetic lets a channel fall: 200 to 100 gives 150 at y = 360.
            for (int c = 0; c < 3; ++c)
                pixels[y * stride + x * 3 + c] =
                    static_cast<guint8>(top[c] + (bottom[c] - top[c]) * y / (height - 1));
        }
    }
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(pixbuf, (folder / name).c_str(), "png", &error, nullptr);
    // Released before the assertion, which returns early on failure.
    g_object_unref(pixbuf);
    ASSERT_TRUE(saved) << (error ? error->message : "");
}

}  // namespace lkl::test
