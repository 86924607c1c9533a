/*
 * Checks the picture gallery from both ends: which ids it lists, and what the local file scheme
 * answers when the page asks for one. Ids have the form source/name, where the source is
 * wallpapers or screenshots; a test helper encodes an id into a request path, and serve_local_file
 * turns that path back into a file under the instance directory. The two ends have to agree, so
 * several tests feed listed ids straight back to the scheme. The fixture builds real files in a
 * sandbox with controlled ages, and the last test runs the whole chain through the registered
 * command.
 */
#include "app/gallery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/build_app_state.h"
#include "app/lkl_scheme.h"
#include "core/text.h"
#include "support/command_call.h"
#include "support/fake_shell.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;

// Only the last extension counts, in any letter case, so "photo.jpeg.txt" is refused. A leading
// dot rules a name out whatever follows, which covers ".png" as well as ".hidden.jpg".
TEST(PictureName, AcceptsOnlyVisiblePngAndJpegNames) {
    struct Case {
        const char* name;
        bool picture;
    } cases[] = {
        {"a.png", true},           {"A.PNG", true},        {"shot.JPeG", true}, {"x.jpg", true},
        {".png", false},           {".hidden.jpg", false}, {"png", false},      {"x.gif", false},
        {"photo.jpeg.txt", false}, {"a.jpe", false},       {"", false},         {".jpeg", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_picture_name(c.name), c.picture) << c.name;
}

// The times sort as 31, 30, 30, 20, 10. The two entries at 30 must keep their input order, so an
// unstable sort could break this test.
TEST(GalleryEntries, SortNewestFirstKeepingListingOrderForEqualTimes) {
    std::vector<GalleryEntry> listed{
        {nanoseconds(10), "old.png"},    {nanoseconds(30), "tie-first.png"},
        {nanoseconds(20), "middle.png"}, {nanoseconds(30), "tie-second.png"},
        {nanoseconds(31), "newest.png"},
    };
    auto ids = format_gallery_ids("screenshots", sort_gallery_entries(listed));
    EXPECT_EQ(ids, (std::vector<std::string>{"screenshots/newest.png", "screenshots/tie-first.png",
                                             "screenshots/tie-second.png", "screenshots/middle.png",
                                             "screenshots/old.png"}));
}

// Holds one sandbox per test and only names the source folders; nothing exists until a test writes
// a picture or creates a folder, which lets the missing-folder case start from nothing.
class GalleryFolders : public ::testing::Test {
  protected:
    fs::path instance() const { return sandbox.root() / "instance"; }
    fs::path wallpapers() const { return instance() / "config" / "lkc_1_21_1_nf" / "wallpapers"; }
    fs::path screenshots() const { return instance() / "screenshots"; }

    // Files get distinct times a second apart, so the order does not depend on
    // how fast the test writes them.
    fs::path picture(const fs::path& folder, const std::string& name, int age_seconds,
                     std::string_view content = "picture") {
        // Tests pass folders that nobody has created, so they rely on this call to make the
        // parents too.
        auto path = sandbox.write_file(folder / name, content);
        // The time has to be set after the write, which would otherwise leave the current time on
        // the file. A larger age means an older picture.
        fs::last_write_time(path,
                            fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
        return path;
    }

    test::Sandbox sandbox;
};

TEST_F(GalleryFolders, MissingFoldersGiveAnEmptyList) {
    EXPECT_TRUE(gallery(instance()).empty());
    fs::create_directories(screenshots());
    EXPECT_TRUE(gallery(instance()).empty());
}

// The sources are sorted separately and then joined: dusk.JPG, 100 seconds old, comes before a
// screenshot that is only 10 seconds old. The text file and the hidden picture are the newest
// files, so either would lead the screenshots if it were let through.
TEST_F(GalleryFolders, WallpapersNewestFirstThenScreenshots) {
    picture(wallpapers(), "dawn.png", 300);
    picture(wallpapers(), "dusk.JPG", 100);
    picture(screenshots(), "2024-05-01_18.22.41.png", 50);
    picture(screenshots(), "2024-05-02_09.00.00.jpeg", 10);
    picture(screenshots(), "notes.txt", 1);
    picture(screenshots(), ".secret.png", 1);
    EXPECT_EQ(gallery(instance()),
              (std::vector<std::string>{"wallpapers/dusk.JPG", "wallpapers/dawn.png",
                                        "screenshots/2024-05-02_09.00.00.jpeg",
                                        "screenshots/2024-05-01_18.22.41.png"}));
}

// Ages run from 100 seconds for w0 to 109 for w9, so w0 to w7 fill the eight places and w8 and w9
// drop out. The screenshots are at most 2 seconds old and still do not displace a wallpaper.
TEST_F(GalleryFolders, EightNewestWallpapersLeaveNoRoomForScreenshots) {
    for (int i = 0; i < 10; ++i)
        picture(wallpapers(), "w" + std::to_string(i) + ".png", 100 + i);
    for (int i = 0; i < 3; ++i)
        picture(screenshots(), "s" + std::to_string(i) + ".png", i);
    std::vector<std::string> expected;
    for (int i = 0; i < 8; ++i)
        expected.push_back("wallpapers/w" + std::to_string(i) + ".png");
    EXPECT_EQ(gallery(instance()), expected);
}

// Both extra entries have acceptable picture names, so the type of the directory entry has to
// exclude them. Following the link would list the same picture twice.
TEST_F(GalleryFolders, SkipsFoldersAndLinksAmongThePictures) {
    picture(screenshots(), "real.png", 10);
    fs::create_directories(screenshots() / "folder.png");
    fs::create_symlink(screenshots() / "real.png", screenshots() / "link.png");
    EXPECT_EQ(gallery(instance()), (std::vector<std::string>{"screenshots/real.png"}));
}

// The path the page asks the scheme for: the id as one encoded segment.
std::string picture_path(std::string_view id) {
    // Everything but letters and digits is encoded, including the slash between source and name:
    // "screenshots/shot.png" becomes "/screenshots%2Fshot%2Epng".
    return "/" + percent_encode(id, [](unsigned char c) { return std::isalnum(c) != 0; });
}

// "Screenshot 12:30:01.png" is what some screenshot tools name their files.
TEST_F(GalleryFolders, ListsOnlyNamesTheSchemeServes) {
    picture(screenshots(), "2024-05-01_18.22.41.png", 20);
    // The names hold a colon, a backslash, a double dot, the control characters newline, DEL and
    // U+0085, and a lone E9 byte that is not valid UTF-8. Each ends in .png and is a legal file
    // name on Linux, so the extension check alone would let them in.
    const char* refused[] = {"Screenshot 12:30:01.png", "back\\slash.png", "a..b.png",
                             "line\nbreak.png",         "del\x7F.png",     "next\xC2\x85line.png",
                             "latin1-\xE9.png"};
    for (const char* name : refused)
        picture(screenshots(), name, 10);
    auto ids = gallery(instance());
    EXPECT_EQ(ids, (std::vector<std::string>{"screenshots/2024-05-01_18.22.41.png"}));
    for (const auto& id : ids)
        EXPECT_EQ(serve_local_file(instance(), picture_path(id)).status, 200) << id;
}

// The player may keep the pictures elsewhere and link the folders the game
// writes to; a link among the pictures still shows nothing.
TEST_F(GalleryFolders, FollowsASourceFolderThatIsALink) {
    const fs::path shelf = sandbox.root() / "shelf";
    picture(shelf / "wallpapers", "sunset.png", 20, "sunset bytes");
    picture(shelf / "shots", "shot.png", 10, "shot bytes");
    picture(sandbox.root() / "private", "secret.png", 5, "secret");
    // The link sits inside the folder that will be linked as a source, so it tests the picture
    // itself being a link, not the folder.
    fs::create_symlink(sandbox.root() / "private" / "secret.png", shelf / "shots" / "secret.png");
    // Only the parents are made as real directories. The wallpapers entry must not exist yet, or
    // creating the link in its place would fail.
    fs::create_directories(wallpapers().parent_path());
    fs::create_directory_symlink(shelf / "wallpapers", wallpapers());
    fs::create_directory_symlink(shelf / "shots", screenshots());

    EXPECT_EQ(gallery(instance()),
              (std::vector<std::string>{"wallpapers/sunset.png", "screenshots/shot.png"}));
    // The refused picture is requested directly as well, since leaving it out of the list would
    // not stop a page from asking for it by id.
    const struct {
        const char* id;
        int status;
    } cases[] = {
        {"wallpapers/sunset.png", 200},
        {"screenshots/shot.png", 200},
        {"screenshots/secret.png", 404},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serve_local_file(instance(), picture_path(c.id)).status, c.status) << c.id;
}

// Only the source folder itself is the player's to link: a link in the
// game's folders above it is not followed.
TEST_F(GalleryFolders, ALinkAboveTheSourceFolderIsNotFollowed) {
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    picture(elsewhere / "lkc_1_21_1_nf" / "wallpapers", "outside.png", 10);
    fs::create_directories(instance());
    // Through this link the wallpapers path does lead to outside.png, so an ordinary path lookup
    // would find the picture. The empty list and the 404 therefore show that the link was refused,
    // not that the file was absent.
    fs::create_directory_symlink(elsewhere, instance() / "config");
    EXPECT_TRUE(gallery(instance()).empty());
    EXPECT_EQ(serve_local_file(instance(), picture_path("wallpapers/outside.png")).status, 404);
}

// All leading slashes are dropped and a plus stays a plus, unlike in form decoding. In
// "/%41%2b%zz%4" the first two escapes become "A+", while the malformed "%zz" and the cut-off "%4"
// are kept as text. The byte FF decodes to invalid UTF-8 and becomes U+FFFD.
TEST(PicturePath, DecodesOneSegmentKeepingPlus) {
    struct Case {
        const char* path;
        const char* id;
    } cases[] = {
        {"/wallpapers%2Fsunset.png", "wallpapers/sunset.png"},
        {"///screenshots/IMG%201.JPG", "screenshots/IMG 1.JPG"},
        {"/screenshots/a+b.png", "screenshots/a+b.png"},
        {"/%41%2b%zz%4", "A+%zz%4"},
        {"/%C3%A9", "\xC3\xA9"},
        {"/%FF", "\xEF\xBF\xBD"},
        {"/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_picture_path(c.path), c.id) << c.path;
}

// The body the shell would stream from the response's file.
std::string read_whole(LocalFileResponse& response) {
    // No open file reads as an empty body, so refused requests can go through the same comparison
    // as served ones.
    if (!response.file)
        return "";
    std::string bytes(response.size, '\0');
    // Reading at offset 0 does not depend on the descriptor's current position and does not move
    // it. Fewer bytes than the announced size fail the test.
    EXPECT_EQ(::pread(response.file.get(), bytes.data(), bytes.size(), 0),
              static_cast<ssize_t>(bytes.size()));
    return bytes;
}

TEST_F(GalleryFolders, ServesOnlyPicturesOfTheTwoSources) {
    // Most of the refused paths name something that really exists, such as saves/x.png, sub/x.png
    // and a..b.png, so their 404 comes from a rule and not from a missing file.
    picture(wallpapers(), "sunset.png", 10, "sunset bytes");
    picture(screenshots(), "IMG 1.JPG", 10, "jpeg bytes");
    // This file and "a b.png" form a pair with different contents: if the scheme decoded plus as a
    // space, the request for a+b.png would return "space" instead of "plus".
    picture(screenshots(), "a+b.png", 10, "plus");
    picture(screenshots(), "a b.png", 10, "space");
    picture(screenshots(), "a..b.png", 10, "dots");
    picture(screenshots() / "sub", "x.png", 10);
    picture(instance() / "saves", "x.png", 10);
    picture(instance(), "x.png", 10);
    picture(screenshots(), "noext", 10, "no extension");
    // The literal is split because a hex escape takes in every hex digit that follows, and the "b"
    // of "b.png" would be read as part of it.
    picture(screenshots(),
            "a\xC2\x85"
            "b.png",
            10, "next line");
    picture(screenshots(),
            "a\xC2\xA0"
            "b.png",
            10, "no-break space");
    fs::create_directories(wallpapers() / "a.png");
    fs::create_symlink(wallpapers() / "sunset.png", screenshots() / "link.png");
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here,
    // so a scheme that simply opened the path would hang the test.
    ASSERT_EQ(::mkfifo((screenshots() / "pipe.png").c_str(), 0600), 0);

    // Both slash forms work, plain and encoded. In "noext%00.png" the decoded name ends in .png,
    // but a C call would stop at the zero byte and open the existing file "noext". Source names
    // are case-sensitive, so "/Screenshots" is refused.
    struct Case {
        const char* path;
        int status;
        const char* type;
        const char* body;
    } cases[] = {
        {"/wallpapers%2Fsunset.png", 200, "image/png", "sunset bytes"},
        {"/screenshots/IMG%201.JPG", 200, "image/jpeg", "jpeg bytes"},
        {"/screenshots%2FIMG%201.JPG", 200, "image/jpeg", "jpeg bytes"},
        {"/screenshots/a+b.png", 200, "image/png", "plus"},
        {"/screenshots/a%C2%A0b.png", 200, "image/png", "no-break space"},
        {"/screenshots/noext%00.png", 404, nullptr, ""},
        {"/screenshots/a%0Ab.png", 404, nullptr, ""},
        {"/screenshots/a%7Fb.png", 404, nullptr, ""},
        {"/screenshots/a%C2%85b.png", 404, nullptr, ""},
        {"/saves/x.png", 404, nullptr, ""},
        {"/screenshots/../x.png", 404, nullptr, ""},
        {"/screenshots/a..b.png", 404, nullptr, ""},
        {"/screenshots/sub%2Fx.png", 404, nullptr, ""},
        {"/screenshots/sub%5Cx.png", 404, nullptr, ""},
        {"/screenshots", 404, nullptr, ""},
        {"/Screenshots/a+b.png", 404, nullptr, ""},
        {"/wallpapers/a.png", 404, nullptr, ""},
        {"/screenshots/link.png", 404, nullptr, ""},
        {"/screenshots/pipe.png", 404, nullptr, ""},
        {"/screenshots/missing.png", 404, nullptr, ""},
        {"/", 404, nullptr, ""},
    };
    for (const auto& c : cases) {
        auto response = serve_local_file(instance(), c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(read_whole(response), c.body) << c.path;
        ASSERT_FALSE(response.headers.empty()) << c.path;
        // This header is expected first on refusals too, not just on served pictures.
        EXPECT_EQ(response.headers[0],
                  (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "*"}))
            << c.path;
        // A null type marks a refusal, which must carry no Content-Type; the exact header count
        // also catches an unexpected extra one.
        if (c.type) {
            ASSERT_EQ(response.headers.size(), 2u) << c.path;
            EXPECT_EQ(response.headers[1],
                      (std::pair<std::string, std::string>{"Content-Type", c.type}))
                << c.path;
        } else {
            EXPECT_EQ(response.headers.size(), 1u) << c.path;
        }
    }
}

TEST(GalleryCommand, ListsTheInstanceDirectoryOfTheSettingsInForce) {
    // Declared first, the sandbox is in place before the app state is installed and is destroyed
    // last. The shell likewise has to outlive the dispatcher, which is built on it.
    test::Sandbox sandbox;
    test::FakeShell shell;
    Dispatcher dispatcher(shell);
    register_gallery_command(dispatcher);
    ASSERT_TRUE(install_app_state(dispatcher).ok());
    // No gameDir and no pack: the instance directory is <data>/game.
    sandbox.write_file(sandbox.data_dir() / "game" / "screenshots" / "shot.png", "x");

    // The picture is written after the state is installed, so the command has to read the folder
    // when it is called. The answer is a JSON array of ids, in the same form gallery() returns.
    Answer answer = test::call_command(dispatcher, "gallery");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json, R"(["screenshots/shot.png"])");
}

}  // namespace
}  // namespace lkl::app
