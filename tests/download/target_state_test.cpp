/*
 * Checks how a download target on disk is judged current, using real files, folders, links and a
 * FIFO in a sandbox. The first test covers the part file's name, the size lookup and
 * file_is_current on single targets. The second sends a sequence of targets through long-lived
 * TargetChecker objects and compares them with check_target, which starts fresh, so that a folder
 * kept from an earlier target cannot change a later answer.
 */
#include "download/target_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/sandbox.h"

namespace lkl::download {
namespace {

TEST(TargetState, PartPathSizeAndCurrentness) {
    // The suffix is added to the whole path and replaces no extension. After a trailing slash it
    // therefore becomes a file named .part inside that folder.
    EXPECT_EQ(part_path("/g/libraries/x.jar"), std::filesystem::path("/g/libraries/x.jar.part"));
    EXPECT_EQ(part_path("/g/dir/"), std::filesystem::path("/g/dir/.part"));

    test::Sandbox sandbox;
    auto five = sandbox.write_file("five", "12345");
    EXPECT_EQ(download::file_size(five), 5u);
    EXPECT_EQ(download::file_size(sandbox.root() / "missing"), std::nullopt);
    std::filesystem::create_directories(sandbox.root() / "dir");
    std::filesystem::create_symlink(five, sandbox.root() / "link");

    // The SHA-1 of the five bytes 12345, in lower-case hex.
    ExpectedDigest right{ExpectedDigest::Kind::sha1, "8cb2237d0679ca88db6464eac60da96345513964"};
    ExpectedDigest wrong{ExpectedDigest::Kind::sha1, std::string(40, '0')};
    struct Case {
        const char* name;
        std::filesystem::path target;
        std::optional<std::uint64_t> size;
        std::optional<ExpectedDigest> digest;
        // The expected answers without and with verification. Plain looks at the file's type and
        // size only, so wrong content of the right length passes; verified also hashes the file
        // when a digest is given.
        bool current_plain;
        bool current_verified;
    } cases[] = {
        {"missing", sandbox.root() / "missing", std::nullopt, std::nullopt, false, false},
        {"directory", sandbox.root() / "dir", std::nullopt, std::nullopt, false, false},
        {"right size, wrong content", five, 5, wrong, true, false},
        {"right size and digest", five, 5, right, true, true},
        {"size differs", five, 6, right, false, false},
        {"no size, no digest", five, std::nullopt, std::nullopt, true, true},
        {"link to a file", sandbox.root() / "link", 5, right, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadItem item{"http://127.0.0.1/x", c.target, c.size, c.digest};
        EXPECT_EQ(file_is_current(item, false), c.current_plain);
        EXPECT_EQ(file_is_current(item, true), c.current_verified);
    }
}

// One checker looks at target after target from a descriptor of each one's
// folder, as a check pass's worker does: what it finds must be what a look
// at each whole path finds, links followed, whatever came before.
TEST(TargetState, OneCheckerFindsWhatEachWholePathGives) {
    test::Sandbox sandbox;
    const std::filesystem::path root = sandbox.root();
    auto five = sandbox.write_file("a/five", "12345");
    sandbox.write_file("b/five", "12345");
    sandbox.write_file("a/plain", "not a folder");
    std::filesystem::create_directories(root / "a/dir");
    std::filesystem::create_symlink(root / "a", root / "linked");
    std::filesystem::create_symlink(five, root / "b/link");
    std::filesystem::create_symlink(root / "gone", root / "b/dangling");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A checker has to turn it down without waiting on it.
    ASSERT_EQ(::mkfifo((root / "b/fifo").c_str(), 0644), 0);

    ExpectedDigest right{ExpectedDigest::Kind::sha1, "8cb2237d0679ca88db6464eac60da96345513964"};
    ExpectedDigest wrong{ExpectedDigest::Kind::sha1, std::string(40, '0')};
    // The order of the rows matters, because the checkers carry state from one to the next. For
    // example, a/five comes back after a visit through the link and again after the rows in b, and
    // two targets in a row share the same missing folder.
    struct Case {
        std::string target;
        std::optional<ExpectedDigest> digest;
        bool current_plain;
        bool current_verified;
    } cases[] = {
        {(root / "a/five").native(), right, true, true},
        {(root / "a/missing").native(), right, false, false},
        {(root / "a/five").native(), wrong, true, false},
        {(root / "a/dir").native(), std::nullopt, false, false},
        {(root / "a/dir/").native(), std::nullopt, false, false},
        // A folder reached through a link is gone through, as a path is.
        {(root / "linked/five").native(), right, true, true},
        {(root / "a/five").native(), right, true, true},
        {(root / "missing/five").native(), right, false, false},
        {(root / "missing/other").native(), right, false, false},
        {(root / "a/plain/five").native(), right, false, false},
        {(root / "b/five").native(), right, true, true},
        {(root / "b/link").native(), right, true, true},
        {(root / "b/dangling").native(), right, false, false},
        {(root / "b/fifo").native(), std::nullopt, false, false},
        {(root / "b/../a/five").native(), right, true, true},
        {(root / "a/five").native(), right, true, true},
    };
    // One checker per mode, both kept for the whole table; making them inside the loop would lose
    // what the test is about.
    TargetChecker plain;
    TargetChecker verified;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        DownloadItem item{"http://127.0.0.1/x", c.target, 5, c.digest};
        // These targets are not regular files. With no size to compare, the refusal has to come
        // from their type and not from a size that happens to differ.
        if (c.target.ends_with("dir") || c.target.ends_with("dir/") || c.target.ends_with("fifo"))
            item.size.reset();
        EXPECT_EQ(plain.current(item, false), c.current_plain);
        EXPECT_EQ(verified.current(item, true), c.current_verified);
        // A checker of its own, which holds no folder yet, agrees.
        EXPECT_EQ(check_target(item, true), c.current_verified);
    }

    // A target named relative to the working folder, without a folder part.
    std::filesystem::path here = std::filesystem::current_path();
    // The working folder belongs to the whole process, so the result is stored and the old folder
    // put back before anything is checked.
    std::filesystem::current_path(root / "a");
    DownloadItem bare{"http://127.0.0.1/x", "five", 5, right};
    bool found = plain.current(bare, true);
    std::filesystem::current_path(here);
    EXPECT_TRUE(found);

    // A folder found missing is looked for again once another came between.
    DownloadItem later{"http://127.0.0.1/x", (root / "later/five").native(), 5, right};
    EXPECT_FALSE(plain.current(later, true));
    sandbox.write_file("later/five", "12345");
    // This look into another folder is the one that comes between. Nothing here promises that
    // later/five would be found without it, even though the file now exists. The empty URL does no
    // harm, as checking a target fetches nothing.
    EXPECT_TRUE(plain.current(DownloadItem{"", five.native(), 5, right}, true));
    EXPECT_TRUE(plain.current(later, true));
}

}  // namespace
}  // namespace lkl::download
