/*
 * Runs watch_game on real child processes, played by a fake Java, and compares what a fake shell
 * recorded, in order, with what should follow the game's end. Each watch gets a process, a stop
 * signal and a claim on the busy state. The claim has to be given back before the "game" event
 * goes out, which the shell's note makes visible. The table crosses window choices with ways to
 * end; a second test makes the stop and the exit ready together.
 */
#include "install/watcher.h"

#include <poll.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "core/json_write.h"
#include "install/game_process.h"
#include "support/fake_java.h"
#include "support/fake_shell.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace lkl::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WatcherTest : public ::testing::Test {
  protected:
    WatcherTest() { fs::create_directories(instance); }

    // Each call writes its fake Java to the same path, so the table joins one row's watcher before
    // the next row starts a game.
    GameProcess start(test::FakeJava::Game role) {
        test::FakeJava fake;
        fake.game = std::move(role);
        LaunchCommand command{.program = fake.write(sandbox.root() / "jdk" / "bin" / "java"),
                              .current_dir = instance,
                              .args = {"Main"}};
        auto started =
            start_game_process(command, LaunchIdentity{}, sandbox.data_dir() / "game.log");
        EXPECT_TRUE(started.ok()) << started.error().message;
        return started.release_value();
    }

    test::Sandbox sandbox;
    fs::path instance = sandbox.root() / "instance";
};

TEST_F(WatcherTest, EachAfterLaunchChoiceWithEachWayAGameEnds) {
    struct Choice {
        std::string name;
        app::AfterLaunch after_launch;
        bool window_held;
    };
    const Choice choices[] = {
        {"close", app::AfterLaunch::close, true},
        {"hide", app::AfterLaunch::hide, true},
        {"keep", app::AfterLaunch::keep, false},
        {"close without a window", app::AfterLaunch::close, false},
    };
    struct Outcome {
        std::string name;
        test::FakeJava::Game game;
        std::string payload;
    };
    std::string marker = test::unique_sleep_seconds();
    // A game killed by a signal reports 128 plus its number, so SIGTERM, 15, gives 143. A stopped
    // game has no code at all, whatever ended its process.
    const Outcome outcomes[] = {
        {"exit 0", {.exit_code = 0}, R"({"running":false,"code":0,"stopped":false})"},
        {"exit 1", {.exit_code = 1}, R"({"running":false,"code":1,"stopped":false})"},
        {"signal", {.signal = SIGTERM}, R"({"running":false,"code":143,"stopped":false})"},
        {"stop", {.sleep = marker}, R"({"running":false,"code":null,"stopped":true})"},
    };
    for (const Choice& choice : choices) {
        for (const Outcome& outcome : outcomes) {
            std::string row = choice.name + " / " + outcome.name;
            test::FakeShell shell;
            auto busy = std::make_shared<app::BusyState>();
            auto claim = app::BusyClaim::take(busy, app::Busy::playing);
            ASSERT_TRUE(claim.ok()) << row;
            shell.emit_note = [busy] {
                return busy->now() == app::Busy::idle ? "not busy" : "busy";
            };
            auto stop = app::StopSignal::create();
            GameProcess game = start(outcome.game);
            // Read now, because the process is moved into the watcher below.
            pid_t pid = game.pid();

            std::thread watcher(watch_game, WatchInputs{
                                                .shell = shell,
                                                .process = std::move(game),
                                                .stop = stop,
                                                .claim = claim.release_value(),
                                                .window_held = choice.window_held,
                                                .after_launch = choice.after_launch,
                                            });
            // Only the sleeping game needs a stop. Waiting for its sleep first makes sure that the
            // signal meets a running game.
            if (!outcome.game.sleep.empty()) {
                ASSERT_TRUE(test::wait_until_sleeping(pid, marker)) << row;
                stop->fire();
            }
            watcher.join();

            std::vector<std::string> expected;
            // The launcher exits only after a clean end with "close" and a held window, and then
            // emits no game event. Other held windows are shown and focused before the event:
            // "hide / exit 1" gives show, focus, game. "keep / exit 1" gives the event alone.
            if (choice.window_held && choice.after_launch == app::AfterLaunch::close &&
                outcome.name == "exit 0") {
                expected = {"exit 0"};
            } else {
                if (choice.window_held)
                    expected = {"show", "focus"};
                expected.push_back("game " + outcome.payload + " | not busy");
            }
            EXPECT_EQ(shell.timeline(), expected) << row;
            EXPECT_EQ(busy->now(), app::Busy::idle) << row;
            EXPECT_TRUE(test::no_process_left_with(marker)) << row;
        }
    }
}

TEST_F(WatcherTest, AStopAfterTheGameEndedTakesEitherAndNeverHangs) {
    GameProcess game = start({.exit_code = 3});
    // Ended but not reaped: its pidfd turns readable.
    pollfd ended{.fd = game.pidfd(), .events = POLLIN, .revents = 0};
    // Waits without a timeout until the game has exited. With the stop fired as well, the watcher
    // finds both ready from its start, and either may win.
    ASSERT_EQ(::poll(&ended, 1, -1), 1);
    auto stop = app::StopSignal::create();
    stop->fire();

    test::FakeShell shell;
    auto busy = std::make_shared<app::BusyState>();
    auto claim = app::BusyClaim::take(busy, app::Busy::playing);
    ASSERT_TRUE(claim.ok());
    watch_game(WatchInputs{.shell = shell,
                           .process = std::move(game),
                           .stop = stop,
                           .claim = claim.release_value(),
                           .window_held = true,
                           .after_launch = app::AfterLaunch::close});
    // No emit_note is set here, so the event carries no "| not busy". Exit code 3 is not a clean
    // end, so even "close" brings the window back.
    auto timeline = shell.timeline();
    ASSERT_EQ(timeline.size(), 3u);
    EXPECT_EQ(timeline[0], "show");
    EXPECT_EQ(timeline[1], "focus");
    EXPECT_TRUE(timeline[2] == R"(game {"running":false,"code":3,"stopped":false})" ||
                timeline[2] == R"(game {"running":false,"code":null,"stopped":true})")
        << timeline[2];
    EXPECT_EQ(busy->now(), app::Busy::idle);
}

// The texts are compared whole, so reordering the fields of GameStatus breaks this. An absent code
// is written as null, and a negative one keeps its sign.
TEST(GameStatus, IsWrittenWithItsKeysInOrder) {
    EXPECT_EQ(
        json::dump_compact(GameStatus{.running = true, .code = std::nullopt, .stopped = false}),
        R"({"running":true,"code":null,"stopped":false})");
    EXPECT_EQ(
        json::dump_compact(GameStatus{.running = false, .code = -1073741819, .stopped = false}),
        R"({"running":false,"code":-1073741819,"stopped":false})");
}

}  // namespace
}  // namespace lkl::install
