// The lkl: scheme's request path: decoded to a picture id, split into its
// source and name, and served as the program serves it, from the state whose
// settings name an instance folder made for this run. The folder holds one
// regular picture per source and, under picture names, a link to a file
// outside and a FIFO; a path is answered with one of the regular pictures
// exactly when its id names that picture, and with nothing else ever.
// The input is also taken as an id that the page encodes as one path segment
// (encodeURIComponent): decoding that path must give the id back.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/gallery.h"
#include "app/lkl_scheme.h"
#include "core/text.h"
#include "property.h"

namespace lkl::fuzz {
namespace {

namespace fs = std::filesystem;

struct Instance {
    Instance() {
        std::string pattern = (fs::temp_directory_path() / "lkl-fuzz-XXXXXX").native();
        require(::mkdtemp(pattern.data()) != nullptr, "a folder for the instance can be made");
        root = pattern;
        instance = root / "instance";
        fs::path wallpapers = instance / "config" / "lkc_1_21_1_nf" / "wallpapers";
        fs::path screenshots = instance / "screenshots";
        fs::create_directories(wallpapers);
        fs::create_directories(screenshots);
        write(wallpapers / "dawn.png");
        write(screenshots / "shot.jpg");
        write(root / "secret.png");
        fs::create_symlink(root / "secret.png", wallpapers / "link.png");
        require(::mkfifo((screenshots / "pipe.png").c_str(), 0600) == 0, "a FIFO can be made");
        struct stat info {};
        ::stat((wallpapers / "dawn.png").c_str(), &info);
        wallpaper_inode = info.st_ino;
        ::stat((screenshots / "shot.jpg").c_str(), &info);
        screenshot_inode = info.st_ino;
    }
    ~Instance() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    static void write(const fs::path& path) { std::ofstream(path) << "picture"; }

    fs::path root;
    fs::path instance;
    ino_t wallpaper_inode = 0;
    ino_t screenshot_inode = 0;
};

const Instance& instance() {
    static const Instance made;
    return made;
}

// The settings in force name the instance folder as the game folder of the
// default pack. The state makes no request: it holds no client.
const app::AppState& state() {
    static const app::AppState made([] {
        app::Settings settings;
        settings.gameDir = instance().instance.native();
        settings.pack = "default";
        return app::AppState::Contents{.data_dir = instance().root, .settings = settings};
    }());
    return made;
}

bool kept_by_encode_uri_component(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

// The regular picture an id names, or none.
std::optional<ino_t> picture_named(const std::optional<app::PictureRef>& picture) {
    if (!picture)
        return std::nullopt;
    if (picture->source->id == "wallpapers" && picture->name == "dawn.png")
        return instance().wallpaper_inode;
    if (picture->source->id == "screenshots" && picture->name == "shot.jpg")
        return instance().screenshot_inode;
    return std::nullopt;
}

void served(std::string_view path) {
    app::LocalFileResponse response = app::serve_local_file(state(), path);
    auto expected = picture_named(app::parse_picture_id(app::decode_picture_path(path)));
    if (!expected) {
        require(response.status == 404 && !response.file,
                "only a regular picture of the instance is served", path);
        return;
    }
    struct stat info {};
    require(response.status == 200 && response.file && ::fstat(response.file.get(), &info) == 0 &&
                info.st_ino == *expected,
            "a picture of the instance is served as its id names it", path);
}

void parsed(std::string_view path) {
    std::string id = app::decode_picture_path(path);
    require(is_valid_utf8(id), "a decoded id is UTF-8", path);
    auto picture = app::parse_picture_id(id);
    if (!picture)
        return;
    const std::string& name = picture->name;
    require(app::is_picture_name(name) && !has_control_character(name) &&
                name.find_first_of("/\\:") == std::string::npos &&
                name.find("..") == std::string::npos,
            "an accepted picture name is one plain file name", id);
}

void round_trip(std::string_view input) {
    std::string id = utf8_lossy(input);
    std::string path = "/" + percent_encode(id, kept_by_encode_uri_component);
    require(app::decode_picture_path(path) == id, "a path the page encodes decodes to its id", id);
}

}  // namespace
}  // namespace lkl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lkl::fuzz;
    std::string_view input = as_text(data, size);
    parsed(input);
    served(input);
    round_trip(input);
    return 0;
}
