// One launcher per data directory, as a player meets it: a second start on
// the same data directory brings the first window forward and ends, one on
// another data directory runs beside it, and a killed launcher's data
// directory is free for the next one at once.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
    // The program's visible window, "" when it shows none. xdotool gives up
    // when another window vanishes while it walks the tree: a look that
    // complains is repeated.
    std::string window_of(pid_t program, std::chrono::seconds limit = 60s) {
        std::string id;
        eventually(
            [&] {
                std::optional<int> status;
                std::string found = run_tool(
                    {"/usr/bin/timeout", "20", "/usr/bin/xdotool", "search", "--all",
                     "--onlyvisible", "--pid", std::to_string(program), "--name", "^Larkspire$"},
                    &status);
                id = status == 0 ? found.substr(0, found.find('\n')) : "";
                return !id.empty();
            },
            limit, 100ms);
        return id;
    }

    // The windows named Larkspire that show on this test's display, from the
    // bottom of the stack to its top: xdotool walks the root's children in
    // the X server's stacking order. Empty when xdotool could not tell.
    std::vector<std::string> shown_windows() {
        std::optional<int> status;
        std::string found = run_tool({"/usr/bin/timeout", "20", "/usr/bin/xdotool", "search",
                                      "--all", "--onlyvisible", "--name", "^Larkspire$"},
                                     &status);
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

}  // namespace
}  // namespace lkl::test
