/*
 * Checks that a download list is refused when the bytes still to fetch, plus a margin of 64 MiB,
 * exceed what a disk has free. The table test and the folder test hand check_free_space a
 * SpaceQuery from Disks, which answers with made-up devices and amounts, so sizes near 2^64 can be
 * tried without such a disk. The last test uses query_space and the check's default look against
 * the real file system. Part files are real in the table test, because their lengths and kinds on
 * disk decide how much of an item still counts.
 */
#include "download/free_space.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace lkl::download {
namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Callers pass whole MiB already rounded against the download: the need up, the free space down. A
// need of 164 MiB and one byte is thus 165, and 64 MiB less one byte free is 63.
Error too_little(std::uint64_t need_mib, std::uint64_t have_mib) {
    return new_error(ErrorCode::io, "not enough free space: need " + std::to_string(need_mib) +
                                        " MiB, have " + std::to_string(have_mib) + " MiB");
}

// Two disks under the sandbox: "a" and "b", each with its own free space; a
// folder on neither cannot be looked at.
struct Disks {
    std::filesystem::path root;
    std::uint64_t free_a = 0;
    std::uint64_t free_b = 0;
    std::vector<std::string> asked{};

    // The returned function holds a pointer to this object, so the Disks must outlive it and stay
    // where it is.
    SpaceQuery query() {
        return [this](const std::string& folder) -> Result<FileSystemSpace> {
            // Recorded before the answer is chosen, so a folder that gets an error is listed too.
            asked.push_back(folder);
            // Works on the text of the paths alone, so the folder need not exist:
            // root/a/new/deeper gives "a/new/deeper".
            std::string relative = std::filesystem::path(folder).lexically_relative(root);
            if (relative.starts_with("a"))
                return FileSystemSpace{.device = 1, .available = free_a};
            if (relative.starts_with("b"))
                return FileSystemSpace{.device = 2, .available = free_b};
            return error_from_io(EACCES);
        };
    }
};

TEST(FreeSpace, WhatIsStillToFetchAndTheMarginMustFitOnEachDisk) {
    test::Sandbox sandbox;
    const std::filesystem::path& root = sandbox.root();
    // Part files already hold 30 MiB of a.bin and more than big.bin's whole
    // size (which is then fetched whole); a link at a part name is removed
    // before its file is fetched, so it holds nothing.
    sandbox.write_file("a/x/a.bin.part", std::string(30 * MiB, 'p'));
    sandbox.write_file("a/x/short.bin.part", std::string(3 * MiB, 'p'));
    // The link leads to the 30 MiB part file: if it were followed, linked.bin would need 134 MiB
    // instead of 164 and its case would pass.
    std::filesystem::create_symlink(root / "a/x/a.bin.part", root / "a/x/linked.bin.part");
    auto item = [&](const std::string& path, std::optional<std::uint64_t> size) {
        return DownloadItem{.url = "http://127.0.0.1:9/" + path,
                            .target = (root / path).string(),
                            .size = size,
                            .digest = std::nullopt};
    };
    // An empty expected means the check must succeed; otherwise the whole error must match,
    // numbers included.
    struct Case {
        const char* name;
        std::vector<DownloadItem> items;
        std::uint64_t free_a;
        std::uint64_t free_b;
        std::optional<Error> expected;
    };
    // Amounts sit at the limit, so a small slip in the sum flips a result. For a.bin, 130 - 30 +
    // 64 is exactly the 164 MiB free. In the last case the sum must stop at 2^64 - 1: wrapped
    // round, two such sizes and the margin would come to just under 64 MiB and seem to fit.
    const std::vector<Case> cases{
        {"exactly what fits", {item("a/x/new.bin", 100 * MiB)}, 164 * MiB, 0, std::nullopt},
        {"a byte more than fits",
         {item("a/x/new.bin", 100 * MiB + 1)},
         164 * MiB,
         0,
         too_little(165, 164)},
        {"nothing but the margin", {item("a/x/empty", 0)}, 64 * MiB - 1, 0, too_little(64, 63)},
        {"a part file's bytes are not fetched again",
         {item("a/x/a.bin", 130 * MiB)},
         164 * MiB,
         0,
         std::nullopt},
        {"a part file longer than its item counts nothing",
         {item("a/x/short.bin", 2 * MiB)},
         65 * MiB,
         0,
         too_little(66, 65)},
        {"a link at the part name counts nothing",
         {item("a/x/linked.bin", 100 * MiB)},
         164 * MiB - 1,
         0,
         too_little(164, 163)},
        {"an item without a size counts nothing",
         {item("a/x/sizeless", std::nullopt), item("a/y/new.bin", MiB)},
         65 * MiB,
         0,
         std::nullopt},
        {"folders not made yet count on their disk",
         {item("a/x/one", 50 * MiB), item("a/new/deeper/two", 50 * MiB)},
         163 * MiB,
         0,
         too_little(164, 163)},
        {"each disk is judged by what goes to it",
         {item("a/x/one", 100 * MiB), item("b/one", 10 * MiB), item("a/y/two", 100 * MiB)},
         264 * MiB,
         73 * MiB,
         too_little(74, 73)},
        {"a disk that cannot be looked at is not judged",
         {item("c/one", 1000 * MiB), item("a/x/one", MiB)},
         65 * MiB,
         0,
         std::nullopt},
        {"sizes past what any disk holds",
         {item("a/x/one", ~std::uint64_t{0}), item("a/x/two", ~std::uint64_t{0})},
         ~std::uint64_t{0} - 1,
         0,
         too_little((~std::uint64_t{0}) / MiB + 1, (~std::uint64_t{0} - 1) / MiB)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so neither free space nor recorded folders carry over.
        Disks disks{.root = root, .free_a = c.free_a, .free_b = c.free_b};
        auto checked = check_free_space(c.items, disks.query());
        if (c.expected) {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error(), *c.expected);
        } else {
            EXPECT_TRUE(checked.ok()) << debug_error(checked.error());
        }
    }
}

// A large list's targets come from few folders, in turns (a pack's mods and
// their configs): each folder is asked about once.
TEST(FreeSpace, AsksOncePerFolder) {
    test::Sandbox sandbox;
    std::vector<DownloadItem> items;
    // The folders alternate on purpose: remembering just the previous one would ask five times, x,
    // y, x, y, x, instead of twice.
    for (const char* path : {"a/x/1", "a/x/2", "a/y/1", "a/x/3", "a/y/2", "a/x/4"})
        items.push_back(DownloadItem{.url = "http://127.0.0.1:9/",
                                     .target = (sandbox.root() / path).string(),
                                     .size = 1,
                                     .digest = std::nullopt});
    Disks disks{.root = sandbox.root(), .free_a = 1024 * MiB, .free_b = 0};
    ASSERT_TRUE(check_free_space(items, disks.query()).ok());
    const std::string a = (sandbox.root() / "a").string();
    // Comparing the whole vector also fixes the order, that of first appearance in the list.
    EXPECT_EQ(disks.asked, (std::vector<std::string>{a + "/x", a + "/y"}));
}

// The real look: the sandbox's own disk, from a folder that is not made yet.
TEST(FreeSpace, TheSystemsLookFindsTheNearestFolderThatExists) {
    test::Sandbox sandbox;
    auto space = query_space((sandbox.root() / "not" / "made" / "yet").string());
    ASSERT_TRUE(space.ok()) << debug_error(space.error());
    struct stat info {};
    ASSERT_EQ(::stat(sandbox.root().c_str(), &info), 0);
    // None of the three folders exists, so the nearest one that does is the sandbox root, whose
    // device stat gives independently.
    EXPECT_EQ(space->device, info.st_dev);
    EXPECT_GT(space->available, 0u);

    std::vector<DownloadItem> huge{DownloadItem{.url = "http://127.0.0.1:9/",
                                                .target = (sandbox.root() / "x/huge").string(),
                                                .size = std::uint64_t{1} << 60,
                                                .digest = std::nullopt}};
    // Without a second argument the check looks at the real disk.
    auto checked = check_free_space(huge);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().code(), "io");
    // 2^60 bytes are 2^40 MiB, and the margin adds 64. The text after "have" depends on the
    // machine, so only the start is compared.
    EXPECT_TRUE(checked.error().message.starts_with("not enough free space: need " +
                                                    std::to_string((std::uint64_t{1} << 40) + 64) +
                                                    " MiB, have "))
        << checked.error().message;
}

}  // namespace
}  // namespace lkl::download
