#include "support/fake_shell.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lkl::test {
namespace {

using namespace std::chrono_literals;

// What a command sends from its task: an event, a window call, an event.
void send_later(FakeShell& shell) {
    std::this_thread::sleep_for(20ms);
    shell.emit("progress", R"({"stage":"java"})");
    shell.hide_main_window();
    shell.emit("game", R"({"running":true})");
}

// The fake shell's waits give what came once enough has; a command that
// never sends it fails the test, at the wait's limit, with what did come,
// instead of hanging it until the test's own time-out.
TEST(FakeShellWaits, GiveWhatCameOrFailWithItAtTheLimit) {
    const std::string progress = R"(progress {"stage":"java"})";
    const std::string game = R"(game {"running":true})";
    const std::string missing = "<missing>";
    struct Case {
        const char* name;
        bool timeline;  // the timeline, else the events' names
        std::size_t count;
        std::chrono::milliseconds limit;
        std::string failure;  // empty: the wait holds
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"events that come", false, 2, 60s, "", {"progress", "game"}},
        {"a timeline that comes", true, 3, 60s, "", {progress, "hide", game}},
        {"an event that never comes",
         false,
         3,
         300ms,
         "waited 300 ms for 3 events, 2 came:\n  " + progress + "\n  " + game,
         {"progress", "game", missing}},
        {"a timeline entry that never comes",
         true,
         5,
         300ms,
         "waited 300 ms for 5 timeline entries, 3 came:\n  " + progress + "\n  hide\n  " + game,
         {progress, "hide", game, missing, missing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell shell;
        std::thread command(send_later, std::ref(shell));
        std::vector<std::string> seen;
        auto wait = [&] {
            if (c.timeline) {
                seen = shell.wait_for_timeline(c.count, c.limit);
            } else {
                for (const FakeShell::Event& event : shell.wait_for_events(c.count, c.limit))
                    seen.push_back(event.name);
            }
        };
        if (c.failure.empty()) {
            wait();
            command.join();
        } else {
            // All that will come has come, so the failure says exactly what.
            command.join();
            EXPECT_NONFATAL_FAILURE(wait(), c.failure);
        }
        EXPECT_EQ(seen, c.seen);
    }
}

}  // namespace
}  // namespace lkl::test
