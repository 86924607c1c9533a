#include "update/swap.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "support/files.h"
#include "support/forked_child.h"
#include "support/memory_growth.h"
#include "support/planted.h"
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
    EXPECT_EQ(swapped.error(), error_from_io(EEXIST));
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

// Passes every step on to the system and writes down what it did, with paths
// relative to `root`; with `stop_after`, the process ends right after that
// many steps, as a kill would end it.
class RecordedSteps : public SwapSteps {
  public:
    explicit RecordedSteps(fs::path root, std::optional<std::size_t> stop_after = std::nullopt)
        : root_(std::move(root)), stop_after_(stop_after) {}

    int flush(const fs::path& path) override {
        return step("flush " + name(path), SwapSteps::flush(path));
    }
    int link(const fs::path& existing, const fs::path& new_name) override {
        return step("link " + name(existing) + " " + name(new_name),
                    SwapSteps::link(existing, new_name));
    }
    int rename(const fs::path& from, const fs::path& to) override {
        return step("rename " + name(from) + " " + name(to), SwapSteps::rename(from, to));
    }
    int remove(const fs::path& path) override {
        return step("remove " + name(path), SwapSteps::remove(path));
    }

    std::vector<std::string> log;

  private:
    std::string name(const fs::path& path) const { return path.lexically_relative(root_).string(); }
    int step(std::string what, int result) {
        log.push_back(std::move(what));
        if (stop_after_ && log.size() == *stop_after_)
            ::_exit(0);
        return result;
    }

    fs::path root_;
    std::optional<std::size_t> stop_after_;
};

// A program folder before an update's swap: the stand-in launcher v1 with a
// companion file, and the downloaded v2 of both beside them.
struct SwapWorld {
    SwapWorld() {
        fs::create_directories(folder());
        fs::copy_file(testing::tiny_v1, program());
        fs::copy_file(testing::tiny_v2, program().string() + ".new");
        for (const fs::path& file : {program(), path_with_suffix(program(), ".new")})
            fs::permissions(file, fs::perms(0755), fs::perm_options::replace);
        sandbox.write_file(folder() / "companion.dat", "old companion");
        sandbox.write_file(folder() / "companion.dat.new", "new companion");
    }

    fs::path folder() const { return sandbox.root() / "app"; }
    fs::path program() const { return folder() / "zo-zazerede"; }
    std::vector<UpdateJob> jobs() const {
        std::vector<UpdateJob> jobs;
        for (const fs::path& target : {program(), folder() / "companion.dat"})
            jobs.push_back({path_with_suffix(target, ".new"), target});
        return jobs;
    }
    // Which version the program folder starts: "v1", "v2" or "none".
    std::string started() const {
        std::string output = testing::run_program(program());
        return output.empty() ? std::string("none") : output.substr(0, output.size() - 1);
    }

    test::Sandbox sandbox;
};

// Every step in order; the test knows the new files went to the disk before
// any name changed because each step is seen here as it is made.
TEST(SwapInFiles, FlushesTheNewFilesAndTheirFolderBeforeTheFirstRename) {
    SwapWorld world;
    RecordedSteps steps(world.sandbox.root());
    auto swapped = swap_in_files(world.jobs(), steps);
    ASSERT_TRUE(swapped.ok()) << swapped.error().message;
    EXPECT_EQ(steps.log, (std::vector<std::string>{
                             "flush app/zo-zazerede.new",
                             "flush app/companion.dat.new",
                             "flush app",
                             "remove app/zo-zazerede.old",
                             "link app/zo-zazerede app/zo-zazerede.old",
                             "rename app/zo-zazerede.new app/zo-zazerede",
                             "remove app/companion.dat.old",
                             "link app/companion.dat app/companion.dat.old",
                             "rename app/companion.dat.new app/companion.dat",
                             "flush app",
                         }));
    EXPECT_EQ(world.started(), "v2");
    EXPECT_EQ(testing::run_program(world.program().string() + ".old"), "v1\n");
    EXPECT_EQ(world.sandbox.read_file("app/companion.dat.old"), "old companion");
}

// Only the file the download made is ever flushed and swapped in: a link or a
// FIFO found at a new file's name fails the swap at once, before any name
// changes, and nothing waits on the FIFO.
TEST(SwapInFiles, ANewFileThatCannotBeFlushedFailsBeforeAnythingMoves) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
        int error;
    } cases[] = {
        {"a link", [](const fs::path& at) { fs::create_symlink(testing::tiny_v2, at); }, ELOOP},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, EINVAL},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        SwapWorld world;
        fs::path new_program = world.program().string() + ".new";
        fs::remove(new_program);
        row.plant(new_program);
        // Names only: reading the FIFO would wait for a writer.
        auto before = test::names_in(world.folder());
        RecordedSteps steps(world.sandbox.root());
        auto swapped = swap_in_files(world.jobs(), steps);
        ASSERT_FALSE(swapped.ok());
        EXPECT_EQ(swapped.error(), error_from_io(row.error));
        EXPECT_EQ(steps.log, std::vector<std::string>{"flush app/zo-zazerede.new"});
        EXPECT_EQ(test::names_in(world.folder()), before);
        EXPECT_EQ(world.started(), "v1");
        EXPECT_EQ(world.sandbox.read_file("app/companion.dat"), "old companion");
    }
}

// The swap of both files, then the undo of a restart that failed, ended by a
// kill after each of their steps: the folder always holds a program that
// starts, and still does once the next start has cleaned up.
TEST(SwapInFiles, AKillAfterAnyStepLeavesAProgramThatStarts) {
    const std::vector<std::string> starts = {
        // swap_in_files
        "v1", "v1", "v1", "v1", "v1", "v2", "v2", "v2", "v2", "v2",
        // undo_swaps, the last job first
        "v2", "v2", "v2", "v1", "v1"};
    std::vector<std::string> seen;
    std::vector<std::string> seen_after_cleanup;
    for (std::size_t stop = 1; stop <= starts.size() + 1; ++stop) {
        SCOPED_TRACE("stopped after step " + std::to_string(stop));
        SwapWorld world;
        test::ChildEnd end = test::run_in_child({}, [&] {
            RecordedSteps steps(world.sandbox.root(), stop);
            auto swapped = swap_in_files(world.jobs(), steps);
            if (swapped.ok())
                undo_swaps(*swapped, steps);
            return "ran to the end after " + std::to_string(steps.log.size()) + " steps";
        });
        ASSERT_TRUE(end.exited_with(0)) << end.output;
        if (stop > starts.size()) {
            EXPECT_EQ(end.output,
                      "ran to the end after " + std::to_string(starts.size()) + " steps");
            break;
        }
        seen.push_back(world.started());
        cleanup_update_leftovers(world.program(), world.sandbox.data_dir());
        seen_after_cleanup.push_back(world.started());
    }
    EXPECT_EQ(seen, starts);
    EXPECT_EQ(seen_after_cleanup, starts);
}

TEST(UpdateLeftovers, RemovesOnlyWhatAnUpdateLeftAndIgnoresFailures) {
    test::Sandbox sandbox;
    fs::path program = sandbox.write_file("bin/zo-zazerede", "new");
    for (const char* leftover : {"zo-zazerede.old", "zo-zazerede.new", "zo-zazerede.new.part"})
        sandbox.write_file(fs::path("bin") / leftover, "left");
    // Not the launcher's: a neighbour's files, and the .old of a file an
    // update replaced, which the next update swaps again.
    const char* kept[] = {"lib.so.old", "notes.new", "notes.new.part", "zo-zazerede.part",
                          "zo-zazerede.probe.new"};
    for (const char* name : kept)
        sandbox.write_file(fs::path("bin") / name, "kept");
    cleanup_update_leftovers(program, sandbox.data_dir());
    std::set<std::string> expected(std::begin(kept), std::end(kept));
    expected.insert("zo-zazerede");
    EXPECT_EQ(test::names_in(sandbox.root() / "bin"), expected);
    EXPECT_EQ(sandbox.read_file("bin/zo-zazerede"), "new");

    // Nothing left to remove, something that cannot be removed, or no program
    // path or data directory at all: nothing happens.
    cleanup_update_leftovers(program, sandbox.data_dir());
    sandbox.write_file("bin/zo-zazerede.old/inside", "a folder");
    sandbox.write_file("bin/zo-zazerede.new.part/inside", "a folder");
    cleanup_update_leftovers(program, sandbox.data_dir());
    cleanup_update_leftovers("", "");
    EXPECT_EQ(sandbox.read_file("bin/zo-zazerede"), "new");
    EXPECT_TRUE(fs::exists(sandbox.root() / "bin" / "zo-zazerede.old" / "inside"));
    EXPECT_TRUE(fs::exists(sandbox.root() / "bin" / "zo-zazerede.new.part" / "inside"));
}

// The other files of an update are the launcher's only by the note it made
// before their downloads, and only in the folder the note names.
TEST(UpdateLeftovers, RemovesTheDownloadsOfTheNotedFilesInTheirFolderOnly) {
    test::Sandbox sandbox;
    fs::path program = sandbox.write_file("bin/zo-zazerede", "program");
    fs::path other = sandbox.write_file("other/zo-zazerede", "another copy");
    for (const char* folder : {"bin", "other"}) {
        for (const char* name : {"lib.so.new", "lib.so.new.part", "data.pak.new.part", "x.new"})
            sandbox.write_file(fs::path(folder) / name, "left");
    }
    note_update_files(sandbox.data_dir(), program.parent_path(),
                      {"zo-zazerede", "lib.so", "data.pak", "../x", ".x"});
    fs::path note = sandbox.data_dir() / "update-files.json";
    ASSERT_TRUE(fs::exists(note));

    cleanup_update_leftovers(other, sandbox.data_dir());
    EXPECT_TRUE(fs::exists(sandbox.root() / "other" / "lib.so.new"));
    EXPECT_FALSE(fs::exists(note));

    note_update_files(sandbox.data_dir(), program.parent_path(),
                      {"zo-zazerede", "lib.so", "data.pak", "../x", ".x"});
    cleanup_update_leftovers(program, sandbox.data_dir());
    for (const char* name : {"lib.so.new", "lib.so.new.part", "data.pak.new.part"})
        EXPECT_FALSE(fs::exists(sandbox.root() / "bin" / name)) << name;
    EXPECT_TRUE(fs::exists(sandbox.root() / "bin" / "x.new"));
    EXPECT_TRUE(fs::exists(sandbox.root() / "other" / "lib.so.new"));
    EXPECT_FALSE(fs::exists(note));
    EXPECT_EQ(sandbox.read_file("bin/zo-zazerede"), "program");
}

// The note is a record of the launcher's own: what else stands at its name is
// removed unread, so a link or a second name of a file that reads as a note
// lists nothing, and a FIFO never holds the start up. A note too long to be
// one is not read whole, and goes.
TEST(UpdateLeftovers, ANoteIsReadOnlyFromTheLaunchersOwnFileAndNeverWhole) {
    test::Sandbox sandbox;
    fs::path program = sandbox.write_file("bin/zo-zazerede", "program");
    fs::path note = sandbox.data_dir() / "update-files.json";
    fs::path victim = sandbox.root() / "outside" / "note";
    for (test::Planted planted :
         {test::Planted::fifo, test::Planted::link_outside, test::Planted::second_name}) {
        SCOPED_TRACE(static_cast<int>(planted));
        sandbox.write_file("bin/lib.so.new", "left");
        sandbox.write_file(
            victim, R"({"folder":")" + program.parent_path().string() + R"(","files":["lib.so"]})");
        test::plant(planted, note, victim);
        test::BoundedRun run =
            test::run_bounded([&] { cleanup_update_leftovers(program, sandbox.data_dir()); }, note,
                              std::chrono::seconds(20));
        EXPECT_TRUE(run.within_limit) << "the clean-up waited " << run.took.count() << " ms";
        if (planted == test::Planted::fifo)
            std::cout << "the clean-up ended with a FIFO at the note in " << run.took.count()
                      << " ms\n";
        EXPECT_EQ(test::regular_file_bytes(note), "<missing>");
        EXPECT_EQ(sandbox.read_file("bin/lib.so.new"), "left");
        EXPECT_EQ(fs::hard_link_count(victim), 1u);
    }

    // 1 GiB that takes no room; read whole, it would take 1 GiB of memory.
    { std::ofstream sparse(note); }
    fs::resize_file(note, std::uintmax_t{1} << 30);
    test::Growth growth = test::peak_growth_in_child(
        [&] {
            cleanup_update_leftovers(program, sandbox.data_dir());
            return std::string("done");
        },
        std::uint64_t{256} << 20);
    EXPECT_EQ(growth.result, "done");
    EXPECT_LT(growth.peak, std::uint64_t{64} << 20);
    EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
}

}  // namespace
}  // namespace lkl::update
