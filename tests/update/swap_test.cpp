#include "update/swap.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/sandbox.h"
#include "update/leftovers.h"

namespace lkl::update {
namespace {

namespace fs = std::filesystem;

TEST(PathWithSuffix, AppendsToTheWholeText) {
    EXPECT_EQ(path_with_suffix("/opt/app/zo-zazerede", ".old"),
              fs::path("/opt/app/zo-zazerede.old"));
    EXPECT_EQ(path_with_suffix("/opt/app/lib.so", ".new"), fs::path("/opt/app/lib.so.new"));
    EXPECT_EQ(path_with_suffix("/opt/app/", ".old"), fs::path("/opt/app/.old"));
}

class SwapInFile : public ::testing::Test {
  protected:
    fs::path at(const char* name) const { return sandbox.root() / name; }
    std::string text(const char* name) const { return sandbox.read_file(name); }

    test::Sandbox sandbox;
};

TEST_F(SwapInFile, KeepsThePreviousFileAsOld) {
    sandbox.write_file("t", "old");
    sandbox.write_file("t.new", "new");
    sandbox.write_file("t.old", "older");
    auto swapped = swap_in_file(at("t.new"), at("t"));
    ASSERT_TRUE(swapped.ok()) << swapped.error().message;
    EXPECT_TRUE(*swapped);
    EXPECT_EQ(text("t"), "new");
    EXPECT_EQ(text("t.old"), "old");
    EXPECT_FALSE(fs::exists(at("t.new")));
}

TEST_F(SwapInFile, ATargetThatDoesNotExistIsANewFile) {
    sandbox.write_file("t.new", "new");
    auto swapped = swap_in_file(at("t.new"), at("t"));
    ASSERT_TRUE(swapped.ok()) << swapped.error().message;
    EXPECT_FALSE(*swapped);
    EXPECT_EQ(text("t"), "new");
    EXPECT_FALSE(fs::exists(at("t.old")));
}

TEST_F(SwapInFile, ATargetThatCannotBeMovedAsideIsNeverOverwritten) {
    sandbox.write_file("t", "old");
    sandbox.write_file("t.new", "new");
    sandbox.write_file("t.old/held", "a folder that cannot be removed or replaced by a file");
    auto swapped = swap_in_file(at("t.new"), at("t"));
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error(), error_from_io(EISDIR));
    EXPECT_EQ(text("t"), "old");
    EXPECT_EQ(text("t.new"), "new");
}

TEST_F(SwapInFile, PutsTheOldFileBackWhenTheNewOneCannotTakeItsName) {
    sandbox.write_file("t", "old");
    auto swapped = swap_in_file(at("t.new"), at("t"));
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error(), error_from_io(ENOENT));
    EXPECT_EQ(text("t"), "old");
    EXPECT_FALSE(fs::exists(at("t.old")));
}

TEST_F(SwapInFile, UndoingPutsNewFilesBackAsNewAndOldOnesInPlace) {
    sandbox.write_file("a", "old a");
    sandbox.write_file("a.new", "new a");
    sandbox.write_file("b.new", "new b");
    std::vector<SwappedJob> swapped;
    for (const char* name : {"a", "b"}) {
        UpdateJob job{path_with_suffix(at(name), ".new"), at(name)};
        auto kept_old = swap_in_file(job.new_file, job.target);
        ASSERT_TRUE(kept_old.ok());
        swapped.push_back({job, *kept_old});
    }
    undo_swaps(swapped);
    EXPECT_EQ(text("a"), "old a");
    EXPECT_EQ(text("a.new"), "new a");
    EXPECT_FALSE(fs::exists(at("a.old")));
    EXPECT_FALSE(fs::exists(at("b")));
    EXPECT_EQ(text("b.new"), "new b");
}

TEST(UpdateLeftovers, RemovesOnlyTheOldProgramAndIgnoresFailures) {
    test::Sandbox sandbox;
    fs::path program = sandbox.write_file("bin/zo-zazerede", "new");
    sandbox.write_file("bin/zo-zazerede.old", "old");
    sandbox.write_file("bin/lib.so.old", "kept until the next update");
    cleanup_update_leftovers(program);
    EXPECT_EQ(sandbox.read_file("bin/zo-zazerede"), "new");
    EXPECT_FALSE(fs::exists(sandbox.root() / "bin" / "zo-zazerede.old"));
    EXPECT_TRUE(fs::exists(sandbox.root() / "bin" / "lib.so.old"));
    // Nothing left to remove, something that cannot be removed, or no program
    // path at all: nothing happens.
    cleanup_update_leftovers(program);
    sandbox.write_file("bin/zo-zazerede.old/inside", "a folder");
    cleanup_update_leftovers(program);
    cleanup_update_leftovers("");
    EXPECT_EQ(sandbox.read_file("bin/zo-zazerede"), "new");
    EXPECT_TRUE(fs::exists(sandbox.root() / "bin" / "zo-zazerede.old" / "inside"));
}

}  // namespace
}  // namespace lkl::update
