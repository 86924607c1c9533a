// The self-update in the launcher's real window: a copy of the launcher in a
// folder of its own finds a newer version on the backend at start, shows it
// being installed, replaces its program file and goes on as the new copy,
// past a link that was planted at its download's part name.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "core/error.h"
#include "game_flow.h"
#include "support/digests.h"
#include "support/eventually.h"
#include "support/processes.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ino_t inode(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Whether the process's environment holds `entry` ("NAME=value").
bool environment_holds(pid_t pid, const std::string& entry) {
    std::string environment = read_all("/proc/" + std::to_string(pid) + "/environ");
    for (std::size_t at = 0; at < environment.size();) {
        std::size_t end = environment.find('\0', at);
        if (environment.compare(at, end - at, entry) == 0)
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

TEST_F(FlowTest, AppliesAnUpdateToACopyAndRunsTheNewCopy) {
    const fs::path folder = sandbox.root() / "app";
    const fs::path copy = folder / "zo-zazerede";
    fs::create_directories(folder);
    fs::copy_file(LKL_LAUNCHER_UNDER_TEST, copy);
    // The copy differs from the offered version by a few bytes after its
    // end, which the system ignores when it runs it: an update fetches only
    // files that differ from the ones in place.
    std::ofstream(copy, std::ios::binary | std::ios::app) << "an older build";
    const ino_t old_file = inode(copy);
    // A link at the new program's part name leads to a file of the player's,
    // which the download must neither write nor install.
    const std::string victim_bytes = "the player's own file";
    const fs::path victim = sandbox.write_file("outside/victim", victim_bytes);
    fs::create_symlink(victim, folder / "zo-zazerede.new.part");
    const fs::path hold = sandbox.root() / "let-the-update-go";
    // The newer version's program is the launcher under test itself.
    start_backend("demo", {"--update", "0.3.0", LKL_LAUNCHER_UNDER_TEST, "--hold", hold.string()});

    DriverSession session(log("driver"), copy, launcher_env());
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    const pid_t program = session.program_pid();
    ASSERT_GT(program, 0);
    // The driver knows nothing of the run after the restart: it ends with
    // the test, by its id, while the driver still holds that id as its
    // child's.
    struct EndOfRun {
        pid_t pid;
        ~EndOfRun() { ::kill(pid, SIGTERM); }
    } end_of_run{program};
    ASSERT_EQ(session.wait_for("!document.querySelector('#updating').hidden"), "ok")
        << read_all(log("backend"));
    EXPECT_EQ(session.run("done(document.querySelector('#update-detail').textContent)"),
              "Версия 0.3.0. Лаунчер перезапустится сам.");
    shots(session, "update");
    // The web view's helpers of this run; the restart leaves them behind.
    std::set<pid_t> first_run;
    for (const ChildProcess& child : children_of(program))
        first_run.insert(child.pid);
    EXPECT_FALSE(first_run.empty());
    std::ofstream(hold) << "go";

    // The same process goes on from the new file, told that it was updated,
    // and its start removes the old file it swapped out.
    eventually([&] { return environment_holds(program, "LKL_UPDATED=0.3.0"); }, 110s, 100ms);
    ASSERT_TRUE(environment_holds(program, "LKL_UPDATED=0.3.0")) << read_all(log("driver"));
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program) + "/exe"), copy);
    EXPECT_NE(inode(copy), old_file);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(LKL_LAUNCHER_UNDER_TEST));
    EXPECT_EQ(sha256_hex(read_all(victim)), sha256_hex(victim_bytes));
    EXPECT_TRUE(window_shown_becomes(program, true)) << read_all(log("driver"));
    // The exec let go of the data directory, and the new run takes it again
    // as it starts (a window of the old run may still show a moment longer);
    // then a second start hands over to it.
    const std::string held = "FLOCK  ADVISORY  WRITE " + std::to_string(program) + " ";
    EXPECT_TRUE(
        eventually([&] { return read_all("/proc/locks").find(held) != std::string::npos; }, 60s));
    {
        ForkedChild again({copy.string()}, launcher_env(), log("again"));
        EXPECT_EQ(again.wait_for(60s), 0) << read_all(log("again"));
    }
    eventually([&] { return !fs::exists(folder / "zo-zazerede.old"); }, 60s, 100ms);
    EXPECT_FALSE(fs::exists(folder / "zo-zazerede.old"));
    // The first run never got as far as the backend's options: the new
    // run's page asks for them as it boots, after its own look for an
    // update. The new copy is this same build, so the backend's version is
    // still newer to it: it says so, and does not update again.
    std::string backend = log_when("backend", "GET /v1/launcher/config");
    EXPECT_EQ(occurrences(backend, "GET /v1/launcher/config"), 1u) << backend;
    EXPECT_EQ(occurrences(backend, "GET /v1/launcher/update/linux-x86_64"), 3u) << backend;
    // A download that waited too long for its answer is tried again, so the
    // file may have been asked for more than once, but never after the swap.
    EXPECT_LT(backend.rfind("GET /v1/files/launcher/"),
              backend.rfind("GET /v1/launcher/update/linux-x86_64"))
        << backend;
    // Once their pipes to the new run are gone, the first run's helpers end
    // and are reaped; no child is left defunct.
    std::string left;
    EXPECT_TRUE(eventually(
        [&] {
            left.clear();
            for (const ChildProcess& child : children_of(program)) {
                if (child.state == 'Z' || first_run.count(child.pid))
                    left += child.name + " " + child.state + "\n";
            }
            return left.empty();
        },
        20s))
        << left;
    window_shots(program, "updated");
}

// A copy of the launcher in a folder of its own (app/zo-zazerede), a few
// bytes longer than the build it is, so an offer of that build differs.
fs::path older_copy(const Sandbox& sandbox) {
    const fs::path copy = sandbox.root() / "app" / "zo-zazerede";
    fs::create_directories(copy.parent_path());
    fs::copy_file(LKL_LAUNCHER_UNDER_TEST, copy);
    std::ofstream(copy, std::ios::binary | std::ios::app) << "an older build";
    return copy;
}

// Whether a copy may replace itself is learnt without a name of its own
// beside the program: what the player keeps under the name an older launcher
// probed with (a FIFO nobody writes to, a file, a link) neither holds up the
// look for an update at start nor is touched.
TEST_F(FlowTest, WhatStandsBesideTheProgramLeavesTheUpdateOfferedAtOnce) {
    const fs::path copy = older_copy(sandbox);
    const fs::path probe = copy.string() + ".probe";
    ASSERT_EQ(::mkfifo(probe.c_str(), 0600), 0);
    // The offer's download waits for good: the look for an update is what
    // this is about.
    start_backend("demo", {"--update", "0.3.0", LKL_LAUNCHER_UNDER_TEST, "--hold",
                           (sandbox.root() / "never").string()});

    DriverSession session(log("driver"), copy, launcher_env());
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    EXPECT_EQ(session.wait_for("!document.querySelector('#updating').hidden",
                               "document.body.innerText", 30),
              "ok");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(probe)));

    const fs::path victim = sandbox.write_file("outside/victim", "the player's own file");
    const struct {
        const char* name;
        std::function<void()> plant;
    } plantings[] = {
        {"a file of the player's", [&] { sandbox.write_file(probe, "the player's notes"); }},
        {"a link", [&] { fs::create_symlink(victim, probe); }},
    };
    for (const auto& planting : plantings) {
        SCOPED_TRACE(planting.name);
        fs::remove(probe);
        planting.plant();
        EXPECT_EQ(session.invoke("check_update"), R"({"version":"0.3.0","automatic":true})");
        EXPECT_EQ(read_all(victim), "the player's own file");
    }
    EXPECT_EQ(fs::read_symlink(probe), victim);
}

// An update is the launcher's one long command while it runs: a second
// update and a play are refused. One whose restart fails (the offered
// program is no program) is undone, lets go of the claim, and the same run
// can try again.
TEST_F(FlowTest, AnUpdateRunsAloneAndCanBeTriedAgainOnceUndone) {
    const fs::path copy = older_copy(sandbox);
    const ino_t old_file = inode(copy);
    const fs::path offered = sandbox.write_file("offer/zo-zazerede", "not a program\n");
    const fs::path hold = sandbox.root() / "let-the-update-go";
    start_backend("demo", {"--update", "0.3.0", offered.string(), "--hold", hold.string()});

    DriverSession session(log("driver"), copy, launcher_env());
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#updating').hidden"), "ok")
        << read_all(log("backend"));
    // The page's own update waits for its download.
    ASSERT_FALSE(log_when("backend", "GET /v1/files/launcher/0.3.0/zo-zazerede").empty());
    const std::string already_running =
        R"(rejected {"backend":false,"code":"already_running","message":""})";
    EXPECT_EQ(session.invoke("apply_update"), already_running);
    EXPECT_EQ(session.invoke("play", {{"repair", false}}), already_running);

    std::ofstream(hold) << "go";
    EXPECT_EQ(session.wait_for("document.querySelector('#snackbar .snackbar-text').textContent"
                               ".startsWith('Не удалось обновить')"),
              "ok");
    const std::string cannot_execute =
        R"(rejected {"backend":false,"code":"update_failed","message":")" +
        error_from_io(ENOEXEC).message + R"("})";
    // Undone: the old program on its name, the offered bytes kept as .new.
    EXPECT_EQ(inode(copy), old_file);
    EXPECT_EQ(read_all(copy.string() + ".new"), "not a program\n");
    EXPECT_FALSE(fs::exists(copy.string() + ".old"));
    // The claim went with the update; the next ones run as far as they can.
    EXPECT_EQ(session.invoke("play", {{"repair", false}}),
              R"(rejected {"backend":true,"code":"unauthorized","message":""})");
    EXPECT_EQ(session.invoke("apply_update"), cannot_execute);
    EXPECT_EQ(inode(copy), old_file);
    EXPECT_EQ(session.invoke("apply_update"), cannot_execute);
    EXPECT_EQ(inode(copy), old_file);
    EXPECT_FALSE(fs::exists(copy.string() + ".old"));
    EXPECT_FALSE(environment_holds(session.program_pid(), "LKL_UPDATED=0.3.0"));
}

}  // namespace
}  // namespace lkl::test
