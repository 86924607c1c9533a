// What the settings do to the next game, in the launcher's real window: a
// hidden window while the game runs and its crash message, the memory and
// the Java chosen there in the game's command line, and signing out.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "game_flow.h"

namespace lkl::test {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

const std::string launch_state = "document.querySelector('#launch').dataset.state";
const std::string snackbar_text = "document.querySelector('#snackbar .snackbar-text').textContent";

// The crash message with its button to the logs, as the page shows it.
std::string crash_shown(int code) {
    return "!document.querySelector('#snackbar').hidden && " + snackbar_text +
           " === 'Игра завершилась с ошибкой (код " + std::to_string(code) +
           ")' && document.querySelector('#snackbar button').textContent === 'Логи' &&"
           "!document.querySelector('#snackbar button').hidden";
}

TEST_F(FlowTest, HidesTheWindowReportsCrashesAndPlaysWithTheChosenMemoryAndJava) {
    start_world({});
    start_backend("demo");
    // A Java of the player's own, which dies as the game with code 1.
    FakeJava own = FakeJava::answering(21, own_java_log());
    own.game = FakeJava::Game{.exit_code = 1};
    const fs::path own_java = own.write(sandbox.root() / "own-jdk" / "bin" / "java");

    DriverSession session(log("driver"), LKL_LAUNCHER_UNDER_TEST, launcher_env());
    ASSERT_TRUE(session.ready()) << read_all(log("driver"));
    sign_in(session);
    const pid_t program = session.program_pid();

    open_page(session, "settings");
    ASSERT_TRUE(session.click("#after-launch [data-mode='hide']"));
    EXPECT_EQ(settings_when("afterLaunch", "hide").value("afterLaunch", ""), "hide");
    open_page(session, "play");
    ASSERT_TRUE(session.click("#play"));

    // The game runs and the window is gone; the game dies by a signal and
    // the window comes back with the crash message.
    auto games = wait_for_games(world_java_log(), 1);
    ASSERT_EQ(games.size(), 1u) << read_all(log("world"));
    EXPECT_TRUE(window_shown_becomes(program, false)) << "hidden while the game runs";
    // Started again while the game runs, the launcher shows the hidden
    // window of the one that runs, which goes on watching its game.
    {
        ForkedChild again({LKL_LAUNCHER_UNDER_TEST}, launcher_env(), log("again"));
        EXPECT_EQ(again.wait_for(60s), 0) << read_all(log("again"));
    }
    EXPECT_TRUE(window_shown_becomes(program, true)) << "shown by a second start";
    ASSERT_EQ(session.wait_for(launch_state + " === 'running'"), "ok");
    ASSERT_EQ(::kill(static_cast<pid_t>(games[0].pid), SIGKILL), 0);
    EXPECT_TRUE(window_shown_becomes(program, true));
    ASSERT_EQ(session.wait_for(crash_shown(128 + SIGKILL), snackbar_text), "ok");
    shots(session, "crash");

    // One step up on the memory slider, by its arrow key, and the own Java.
    open_page(session, "settings");
    const int memory = std::stoi(session.run("done(document.querySelector('#memory').value)"));
    ASSERT_TRUE(session.type("#memory", "\uE014"));
    EXPECT_EQ(settings_when("memoryMb", memory + 512).value("memoryMb", 0), memory + 512);
    ASSERT_TRUE(session.type("#java-path", own_java.string() + "\uE004"));
    EXPECT_EQ(settings_when("javaPath", own_java.string()).value("javaPath", ""),
              own_java.string());
    ASSERT_EQ(session.wait_for("document.querySelector('#java-support').textContent.includes('21')",
                               "document.querySelector('#java-support').textContent"),
              "ok");
    shots(session, "settings-changed");

    open_page(session, "play");
    ASSERT_TRUE(session.click("#play"));
    auto own_games = wait_for_games(own_java_log(), 1);
    ASSERT_EQ(own_games.size(), 1u) << read_all(log("driver"));
    EXPECT_EQ(own_games[0].program, own_java.string());
    const auto& args = own_games[0].args;
    EXPECT_NE(std::find(args.begin(), args.end(), "-Xmx" + std::to_string(memory + 512) + "M"),
              args.end());
    ASSERT_EQ(session.wait_for(crash_shown(1), snackbar_text), "ok");
    EXPECT_TRUE(window_shown_becomes(program, true));
    EXPECT_EQ(game_runs(world_java_log()).size(), 1u) << "the runtime's java played only once";

    // Signing out from the account page.
    open_page(session, "account");
    ASSERT_TRUE(session.click("#logout"));
    ASSERT_EQ(session.wait_for("!document.querySelector('#auth').hidden"), "ok");
    EXPECT_EQ(session.invoke("account"), "null");
    shots(session, "signed-out");
}

}  // namespace
}  // namespace lkl::test
