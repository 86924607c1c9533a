#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/forked_child.h"
#include "support/sandbox.h"

namespace lkl {
namespace {

namespace fs = std::filesystem;

// A file is read whole whatever its length says: sized from it when it
// tells the truth, and on past it when it does not (a file that grows, or
// one of /proc, which says 0).
TEST(AtomicFile, ReadsAWholeFileWhateverItsLengthSays) {
    test::Sandbox sandbox;
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                               std::size_t{65537}, std::size_t{300000}}) {
        std::string bytes(length, 'x');
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<char>('a' + i % 26);
        auto file = sandbox.write_file("f" + std::to_string(length), bytes);
        auto read = read_file(file);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(*read, bytes) << length;
    }
    auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status.ok());
    EXPECT_NE(status->find("\nPid:"), std::string::npos);
    auto maps = read_file("/proc/self/maps");
    ASSERT_TRUE(maps.ok());
    EXPECT_GT(maps->size(), 4096u);
    EXPECT_EQ(maps->back(), '\n');
    EXPECT_FALSE(read_file(sandbox.root() / "missing").ok());
}

TEST(AtomicFile, ReplacesWholeKeepsTheRequestedModeAndLeavesNothingBehind) {
    test::Sandbox sandbox;
    fs::path folder = sandbox.root() / "files";
    fs::create_directories(folder);
    fs::path target = folder / "session.json";
    ASSERT_TRUE(write_file_atomic(target, "first", 0600).ok());
    ASSERT_TRUE(write_file_atomic(target, "second", 0600).ok());
    EXPECT_EQ(*read_file(target), "second");
    EXPECT_EQ(test::names_in(folder), std::set<std::string>{"session.json"});
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file_atomic(folder / "settings.json", "x", 0644).ok());
    EXPECT_EQ(fs::status(folder / "settings.json").permissions() & fs::perms::all, fs::perms(0644));

    auto missing = write_file_atomic(folder / "no" / "such" / "x.json", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), "io");

    // A folder in the target's place: the move fails, and the temporary file
    // is taken away again.
    fs::create_directories(folder / "taken" / "inside");
    auto refused = write_file_atomic(folder / "taken", "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), "io");
    EXPECT_EQ(test::names_in(folder).size(), 3u);
}

// Two launchers saving the same file at once: every save of both succeeds, and
// a reader meanwhile only ever finds one whole version or the other.
TEST(AtomicFile, TwoProcessesSavingAtOnceNeverShowAnEmptyOrMixedFile) {
    test::Sandbox sandbox;
    const fs::path target = sandbox.root() / "settings.json";
    const std::string first(96 * 1024, 'a');
    const std::string second(40 * 1024, 'b');
    ASSERT_TRUE(write_file_atomic(target, first).ok());

    auto start_saver = [&](const std::string& bytes) {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (int i = 0; i < 300; ++i) {
                if (!write_file_atomic(target, bytes).ok())
                    ::_exit(1);
            }
            ::_exit(0);
        }
        return pid;
    };
    std::vector<pid_t> savers{start_saver(first), start_saver(second)};
    ASSERT_GT(savers[0], 0);
    ASSERT_GT(savers[1], 0);

    std::vector<int> statuses;
    int reads = 0;
    std::vector<std::string> wrong;
    while (!savers.empty()) {
        auto bytes = read_file(target);
        ++reads;
        if (!bytes.ok()) {
            wrong.push_back(display_error(bytes.error()));
        } else if (*bytes != first && *bytes != second) {
            wrong.push_back(std::to_string(bytes->size()) + " bytes");
        }
        for (auto it = savers.begin(); it != savers.end();) {
            int status = 0;
            if (::waitpid(*it, &status, WNOHANG) == *it) {
                statuses.push_back(status);
                it = savers.erase(it);
            } else {
                ++it;
            }
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << reads << " reads, first "
                               << wrong.front();
    for (int status : statuses)
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
    for (const std::string& name : test::names_in(sandbox.root()))
        EXPECT_FALSE(name.starts_with("settings.json.")) << name << " was left behind";
}

// A save killed half way (here by the file size limit's signal) leaves its
// temporary file, which the next look at the file takes away, and only that:
// names that are not the temporaries of this file stay, and so does a folder
// at such a name and the file a link there points to.
TEST(AtomicFile, RemoveTemporariesTakesWhatAKilledSaveLeftAndNothingElse) {
    test::Sandbox sandbox;
    fs::path folder = sandbox.root() / "data";
    fs::path target = folder / "session.json";
    ASSERT_TRUE(write_file_atomic(target, "old", 0600).ok());
    test::ChildEnd killed = test::run_in_child({.file_size_limit = 1024}, [&] {
        auto written = write_file_atomic(target, std::string(64 * 1024, 't'), 0600);
        return written.ok() ? "saved" : written.error().message;
    });
    ASSERT_TRUE(killed.killed_by(SIGXFSZ)) << killed.output;
    std::vector<std::string> left;
    for (const std::string& name : test::names_in(folder))
        if (name != "session.json")
            left.push_back(name);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("session.json.tmp.")) << left[0];

    const std::set<std::string> kept = {
        "session.json.tmp",          "session.json.tmp.",        "session.json.tmp.abc12",
        "session.json.tmp.abc1234",  "session.json.tmp.ab-12_",  "session.json.tmp.abc12.",
        "session.json.tmp.abc123.x", "xsession.json.tmp.abc123", "settings.json.tmp.abc123",
        "session.json.tmq.abc123",   "session.json.ABC123",      "session.json"};
    for (const std::string& name : kept) {
        if (name != "session.json")
            sandbox.write_file(folder / name, "not a temporary");
    }
    sandbox.write_file(folder / "session.json.tmp.Folder" / "inside", "a folder");
    fs::path outside = sandbox.write_file("outside/victim", "kept");
    fs::create_symlink(outside, folder / "session.json.tmp.Linked");
    sandbox.write_file(folder / "session.json.tmp.Z9y8X7", "another killed save");

    remove_temporaries(target);
    std::set<std::string> expected = kept;
    expected.insert("session.json.tmp.Folder");
    EXPECT_EQ(test::names_in(folder), expected);
    EXPECT_EQ(*read_file(target), "old");
    EXPECT_EQ(*read_file(outside), "kept");
    EXPECT_TRUE(fs::exists(folder / "session.json.tmp.Folder" / "inside"));

    // Nothing to remove, no folder, or a bare name: nothing happens.
    remove_temporaries(target);
    remove_temporaries(sandbox.root() / "missing" / "settings.json");
    remove_temporaries("");
    EXPECT_EQ(test::names_in(folder), expected);
}

}  // namespace
}  // namespace lkl
