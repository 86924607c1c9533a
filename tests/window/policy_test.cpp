/*
 * Checks what a page in the shell may load: one test runs the policy checks of its page, the other
 * requests gallery pictures by address. The picture test writes its files into the sandbox, hands
 * the page a table of requests and expected colours through a command, and takes the names of the
 * expected reports from the same table.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "page_harness.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;

TEST_F(PageTest, PolicyAllowsTheAppOriginAndBlocksTheRest) {
    open("policy.html");
    run();
    // These names must match the page's own letter for letter; a check that never reports fails
    // here too.
    expect_passed({
        "inline script is blocked",
        "module scripts load from the app origin",
        "the style sheet and inline styles apply",
        "fonts load from the app origin only",
        "images from outside are blocked; data and blob images load",
        "connections to outside addresses are blocked",
        "navigation away from the app origin is refused",
    });
}

struct Colour {
    int red, green, blue;
};

// A picture of one colour, as PNG or JPEG; small unless a side is given (a
// large one is an uncompressed PNG of about 3 bytes a pixel).
void write_picture(const fs::path& path, Colour colour, const char* type, int side = 8) {
    fs::create_directories(path.parent_path());
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, side, side);
    // The fill colour is packed as 0xRRGGBBAA: {220, 30, 30} becomes 0xdc1e1eff. The casts come
    // before the shifts because 220 << 24 does not fit a signed 32-bit int.
    gdk_pixbuf_fill(pixbuf, (static_cast<guint32>(colour.red) << 24) |
                                (static_cast<guint32>(colour.green) << 16) |
                                (static_cast<guint32>(colour.blue) << 8) | 0xff);
    GError* error = nullptr;
    // `compression` is an option of the PNG writer, so a larger side goes with type "png". Level 0
    // keeps a one-colour picture from shrinking: 1500 by 1500 pixels stay about 6.75 MB.
    bool saved =
        side > 8 ? gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, "compression", "0", nullptr)
                 : gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, nullptr);
    g_object_unref(pixbuf);
    ASSERT_TRUE(saved) << (error ? error->message : "");
}

TEST_F(PageTest, PictureSchemeServesGalleryPicturesAndRefusesTheRest) {
    open("pictures.html");
    // Default settings: the instance directory is <data>/game.
    fs::path instance = sandbox.data_dir() / "game";
    fs::path wallpapers = instance / "config" / "lkc_1_21_1_nf" / "wallpapers";
    fs::path screenshots = instance / "screenshots";
    const Colour red{220, 30, 30}, green{30, 200, 40}, blue{30, 40, 220}, yellow{230, 220, 20},
        magenta{210, 30, 200};
    write_picture(wallpapers / "sunset.png", red, "png");
    write_picture(screenshots / "IMG 1.JPG", green, "jpeg");
    write_picture(screenshots / "a+b.png", blue, "png");
    // No case asks for this file. If the plus in `a+b.png` were decoded as a space, the page would
    // get this yellow instead of the expected blue.
    write_picture(screenshots / "a b.png", yellow, "png");
    write_picture(screenshots / "a b+c.png", magenta, "png");
    // Streamed to the page in many pieces.
    write_picture(screenshots / "large.png", green, "png", 1500);
    // Pictures that exist but must never be served.
    write_picture(instance / "saves" / "x.png", red, "png");
    // The file that `screenshots/../x.png` leads to. It exists, so a refusal cannot come from a
    // missing file.
    write_picture(instance / "x.png", red, "png");
    write_picture(screenshots / "a..b.png", red, "png");
    write_picture(screenshots / "sub" / "x.png", red, "png");
    // A real PNG without an extension: a name cut at the zero byte of `noext%00.png` would open
    // it.
    write_picture(screenshots / "noext", red, "png");
    fs::create_directories(wallpapers / "folder.png");
    // The target is served under its own name, so a refusal here is about the link.
    fs::create_symlink(wallpapers / "sunset.png", screenshots / "link.png");

    auto rgb = [](Colour c) { return nlohmann::json::array({c.red, c.green, c.blue}); };
    // A null colour marks a request that must be refused.
    nlohmann::json cases = nlohmann::json::array({
        {{"path", "/wallpapers%2Fsunset.png"}, {"rgb", rgb(red)}},
        {{"path", "/screenshots%2FIMG%201.JPG"}, {"rgb", rgb(green)}},
        {{"path", "/screenshots/IMG%201.JPG"}, {"rgb", rgb(green)}},
        {{"path", "/screenshots%2Fa+b.png"}, {"rgb", rgb(blue)}},
        // The page adds a query to read a file again under the same id.
        {{"path", "/wallpapers%2Fsunset.png?3"}, {"rgb", rgb(red)}},
        {{"id", "screenshots/a b+c.png"}, {"rgb", rgb(magenta)}},
        {{"path", "/screenshots%2Flarge.png"}, {"rgb", rgb(green)}},
        {{"path", "/screenshots%2Fnoext%00.png"}, {"rgb", nullptr}},
        {{"path", "/saves%2Fx.png"}, {"rgb", nullptr}},
        {{"path", "/screenshots%2F..%2Fx.png"}, {"rgb", nullptr}},
        {{"path", "/screenshots%2Fa..b.png"}, {"rgb", nullptr}},
        {{"path", "/screenshots%2Fsub%2Fx.png"}, {"rgb", nullptr}},
        {{"path", "/screenshots%2Fsub%5Cx.png"}, {"rgb", nullptr}},
        {{"path", "/screenshots"}, {"rgb", nullptr}},
        {{"path", "/screenshots%2Flink.png"}, {"rgb", nullptr}},
        {{"path", "/wallpapers%2Ffolder.png"}, {"rgb", nullptr}},
        {{"path", "/screenshots%2Fmissing.png"}, {"rgb", nullptr}},
    });
    dispatcher->add("cases", app::CommandKind::synchronous,
                    [cases](const app::CommandContext&,
                            const app::Arguments&) -> app::CommandResult { return cases.dump(); });
    run();
    // The page reports a case under its path, query included, or under its id with "id " in front,
    // as in `id screenshots/a b+c.png`.
    std::vector<std::string> names;
    for (const auto& c : cases) {
        names.push_back(c.contains("id") ? "id " + c["id"].get<std::string>()
                                         : c["path"].get<std::string>());
    }
    expect_passed(names);
}

}  // namespace
}  // namespace lkl::test
