// One launcher per data directory, as a player meets it: a second start on
// the same data directory brings the first window forward and ends, one on
// another data directory runs beside it, and a killed launcher's data
// directory is free for the next one at once; neither what stands at the
// claim's names nor connections that say nothing change that, and where no
// lock can be made the player still gets a launcher.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fd.h"
#include "launcher_window.h"
#include "support/eventually.h"
#include "support/forked_child.h"
#include "support/processes.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OneLauncherTest : public ProgramTest {
  protected:
    // The program's visible window, "" when it shows none; a look that
    // complains is repeated.
    std::string window_of(pid_t program, std::chrono::seconds limit = 60s) {
        std::string id;
        eventually(
            [&] {
                std::optional<int> status;
                std::string found = find_windows(program, &status);
                id = status == 0 ? found.substr(0, found.find('\n')) : "";
                return !id.empty();
            },
            limit, 100ms);
        return id;
    }

    // The windows named Larkspire that show on this test's display, from the
    // bottom of the stack to its top. Empty when xdotool could not tell.
    std::vector<std::string> shown_windows() {
        std::optional<int> status;
        std::string found = find_windows(std::nullopt, &status);
        std::vector<std::string> windows;
        std::istringstream lines(found);
        for (std::string line; status == 0 && std::getline(lines, line);) {
            if (!line.empty())
                windows.push_back(line);
        }
        return windows;
    }

    // The window on top, where both launchers' windows lie over each other
    // (both are centred and of one size).
    std::string window_on_top() {
        auto windows = shown_windows();
        return windows.empty() ? "" : windows.back();
    }

    std::string focused_window() {
        std::string focus = run_tool({"/usr/bin/xdotool", "getwindowfocus"});
        return focus.substr(0, focus.find('\n'));
    }
};

TEST_F(OneLauncherTest, ASecondStartBringsTheFirstWindowForwardAndOtherDataDirectoriesRunBeside) {
    ForkedChild first({LKL_PROGRAM}, {}, log("first"));
    const std::string first_window = window_of(first.pid());
    ASSERT_FALSE(first_window.empty()) << read_all(log("first"));

    // Another data directory: a launcher of its own, whose window covers the
    // first one's.
    const fs::path other_data = sandbox.root() / "other-data";
    ForkedChild other({LKL_PROGRAM}, {{"LKL_DATA_DIR", other_data.string()}}, log("other"));
    const std::string other_window = window_of(other.pid());
    ASSERT_FALSE(other_window.empty()) << read_all(log("other"));
    EXPECT_TRUE(eventually([&] { return window_on_top() == other_window; }, 30s, 100ms));

    // The player minimises the first window (without a window manager, the
    // X server's iconic state: the window is unmapped) and starts the
    // launcher again.
    run_tool({"/usr/bin/xdotool", "windowunmap", "--sync", first_window});
    ASSERT_TRUE(eventually([&] { return window_of(first.pid(), 0s).empty(); }, 30s, 100ms));
    ForkedChild second({LKL_PROGRAM}, {}, log("second"));
    EXPECT_EQ(second.wait_for(60s), 0) << read_all(log("second"));
    EXPECT_EQ(read_all(log("second")), "");

    // The first window is back, on top and focused; the second start opened
    // neither a window nor a web process of its own.
    EXPECT_EQ(window_of(first.pid()), first_window);
    EXPECT_TRUE(eventually([&] { return window_on_top() == first_window; }, 30s, 100ms))
        << window_on_top();
    EXPECT_TRUE(eventually([&] { return focused_window() == first_window; }, 30s, 100ms))
        << focused_window();
    EXPECT_EQ(shown_windows(), (std::vector<std::string>{other_window, first_window}));
    EXPECT_EQ(descendants_named(::getpid(), "WebKitWebProces").size(), 2u);
    EXPECT_FALSE(first.wait_for(0s));
    EXPECT_FALSE(other.wait_for(0s));

    // Killed, the first launcher leaves its data directory to the next one.
    first.kill_now();
    first.wait();
    ForkedChild next({LKL_PROGRAM}, {}, log("next"));
    EXPECT_FALSE(window_of(next.pid()).empty()) << read_all(log("next"));
    EXPECT_FALSE(next.wait_for(0s)) << read_all(log("next"));
    next.stop();
    other.stop();
}

// A connection to the first launcher's socket that never says a word.
UniqueFd silent_connection(const fs::path& data_dir) {
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (data_dir / "launcher.sock").string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address))
        return UniqueFd();
    return connection;
}

// Whatever a player, a mod or a cleaning tool left at the claim's names, a
// second start still finds the first launcher and brings it forward.
TEST_F(OneLauncherTest, WhatStandsAtTheClaimsNamesStillGivesOneLauncher) {
    const fs::path elsewhere = sandbox.write_file("outside/elsewhere", "the player's");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> plant;
    } plantings[] = {
        {"a link", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }},
        {"an empty folder", [](const fs::path& at) { fs::create_directory(at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
    };
    for (const char* claim_name : {"launcher.lock", "launcher.sock"}) {
        for (const auto& planting : plantings) {
            SCOPED_TRACE(std::string(claim_name) + ", " + planting.name);
            fs::remove_all(sandbox.data_dir() / claim_name);
            planting.plant(sandbox.data_dir() / claim_name);
            ForkedChild first({LKL_PROGRAM}, {}, log("first"));
            ASSERT_FALSE(window_of(first.pid()).empty()) << read_all(log("first"));
            ForkedChild second({LKL_PROGRAM}, {}, log("second"));
            EXPECT_EQ(second.wait_for(60s), 0) << read_all(log("second"));
            EXPECT_EQ(read_all(log("second")), "");
            EXPECT_FALSE(first.wait_for(0s)) << read_all(log("first"));
            EXPECT_EQ(read_all(log("first")).find("lock"), std::string::npos)
                << read_all(log("first"));
            EXPECT_EQ(read_all(elsewhere), "the player's");
            first.stop();
        }
    }
}

// Connections that never say a word hold up no second start: it brings the
// first window forward as ever.
TEST_F(OneLauncherTest, SilentConnectionsDoNotStopASecondStart) {
    ForkedChild first({LKL_PROGRAM}, {}, log("first"));
    ASSERT_FALSE(window_of(first.pid()).empty()) << read_all(log("first"));
    std::vector<UniqueFd> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(silent_connection(sandbox.data_dir()));
        ASSERT_TRUE(silent.back()) << i;
    }
    ForkedChild second({LKL_PROGRAM}, {}, log("second"));
    EXPECT_EQ(second.wait_for(60s), 0) << read_all(log("second"));
    EXPECT_EQ(read_all(log("second")), "");
    EXPECT_FALSE(first.wait_for(0s)) << read_all(log("first"));
    first.stop();
}

// Where no lock can be made (a data directory this user may not write to),
// the player still gets a launcher, which says that it runs without the lock.
TEST_F(OneLauncherTest, AReadOnlyDataDirectoryRunsWithoutTheLockAndSaysSo) {
    const fs::path output = log("read-only");
    ReadOnlyFolder read_only(sandbox.data_dir());
    ForkedChild program({.honour_permissions = true}, [&]() -> std::string {
        int file = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (file < 0 || ::dup2(file, STDOUT_FILENO) < 0 || ::dup2(file, STDERR_FILENO) < 0)
            return "cannot write " + output.string();
        ::close(file);
        return execute(LKL_PROGRAM, {});
    });
    EXPECT_FALSE(window_of(program.pid()).empty()) << read_all(output);
    const std::string said = read_all(output);
    EXPECT_EQ(said.substr(0, said.find('\n') + 1),
              "the data directory " + sandbox.data_dir().string() + " cannot be locked (" +
                  display_error(error_from_io(EACCES)) +
                  "): this launcher runs without the lock, so another one may run beside it\n");
    EXPECT_FALSE(program.wait_for(0s)) << said;
    EXPECT_EQ(fs::directory_iterator(sandbox.data_dir()), fs::directory_iterator());
}

}  // namespace
}  // namespace lkl::test
