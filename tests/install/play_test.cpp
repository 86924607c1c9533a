#include "install/play.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/session.h"
#include "core/json_write.h"
#include "core/tasks.h"
#include "play_world.h"
#include "support/command_call.h"
#include "support/fake_java.h"
#include "support/held_settings_writes.h"
#include "support/memory_growth.h"
#include "support/processes.h"
#include "support/stop_signals.h"

namespace lkl::install {
namespace {

namespace fs = std::filesystem;

using testing::PlayWorld;

// The payload of the game event for a running game. Tests put "game " before it and the expected
// busy state after it to form a whole timeline entry.
const std::string running = R"({"running":true,"code":null,"stopped":false})";
const std::string progress_account =
    R"(progress {"stage":"account","done":0,"total":0,"detail":""} | busy)";
const std::string progress_java =
    R"(progress {"stage":"java","done":0,"total":0,"detail":""} | busy)";
const std::string progress_launch =
    R"(progress {"stage":"launch","done":0,"total":0,"detail":""} | busy)";

// Arguments are read before play claims the busy flag or sends a request, so a bad call leaves no
// trace. Such an answer is a plain JSON string, unlike play's own errors, which are objects with
// backend, code and message.
TEST(PlayCommand, ArgumentsThatDoNotReadStartNothing) {
    struct Row {
        std::string args;
        std::string answer;
    };
    for (
        const Row& row : {
            Row{"{}",
                R"("invalid args `repair` for command `play`: command play missing required key repair")"},
            Row{R"({"repair":"true"})",
                R"("invalid args `repair` for command `play`: invalid type: string \"true\", expected a boolean")"},
            Row{R"({"repair":1})",
                R"("invalid args `repair` for command `play`: invalid type: integer `1`, expected a boolean")"},
        }) {
        PlayWorld world;
        world.start();
        auto answer = world.call("play", row.args);
        EXPECT_FALSE(answer.resolved) << row.args;
        EXPECT_EQ(answer.json, row.answer) << row.args;
        EXPECT_TRUE(world.requests().empty()) << row.args;
        EXPECT_TRUE(world.shell.timeline().empty()) << row.args;
        // A context is recorded for each installation begun, so an empty list means that play
        // never got that far.
        EXPECT_TRUE(world.contexts.empty()) << row.args;
        EXPECT_EQ(world.state->busy->now(), app::Busy::idle) << row.args;
    }
}

TEST(PlayCommand, WhileBusyNothingIsTouched) {
    PlayWorld world;
    world.start();
    // The claim stands in for a play already under way and has to be held while the command is
    // called.
    auto playing = app::BusyClaim::take(world.state->busy, app::Busy::playing);
    ASSERT_TRUE(playing.ok());
    auto signal = app::StopSignal::create();
    // This is the signal by which the running game would be stopped. A refused play must neither
    // fire it nor put its own in its place, or stop_game would no longer reach the first game.
    world.state->store_stop_signal(signal);

    auto answer = world.call("play", R"({"repair":false})");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.json, R"({"backend":false,"code":"already_running","message":""})");
    EXPECT_TRUE(world.requests().empty());
    EXPECT_TRUE(world.shell.timeline().empty());
    EXPECT_EQ(world.state->busy->now(), app::Busy::playing);
    EXPECT_FALSE(test::has_fired(*signal));
    EXPECT_EQ(world.state->take_stop_signal(), signal);
}

// Each row breaks play one step later than the rows before it, or in another way at the same step.
// The stages and requests expected show how far it got, and the common checks at the end show that
// every failure leaves the launcher ready for another play.
TEST(PlayCommand, EachFailureClearsTheFlagAndSendsNoGameEvent) {
    // The three lists are growing prefixes of one fixed order: account, manifest, token. A request
    // that fails still counts, since it was sent.
    const std::vector<std::string> me{"GET /v1/launcher/me"};
    const std::vector<std::string> me_manifest{"GET /v1/launcher/me", "GET /v1/launcher/manifest"};
    const std::vector<std::string> all_three{"GET /v1/launcher/me", "GET /v1/launcher/manifest",
                                             "POST /v1/launcher/me/token"};
    const std::vector<std::string> through_launch{"account", "java", "launch"};
    struct Row {
        std::string name;
        std::function<void(PlayWorld&)> arrange;
        std::string error;
        // Whether the player is still signed in afterwards. In these rows the session goes when
        // the account or the token request is answered with 401, and stays after every other
        // failed request.
        bool session_kept;
        std::vector<std::string> stages;
        std::vector<std::string> requests;
        // Does nothing by default, so that only rows with something more to look at need to give
        // one.
        std::function<void(PlayWorld&)> check = [](PlayWorld&) {};
    };
    std::vector<Row> rows{
        {"no stored session",
         [](PlayWorld& w) { app::clear_session(*w.state); },
         R"({"backend":true,"code":"unauthorized","message":""})",
         false,
         {},
         {}},
        {"the account request is unauthorized",
         [](PlayWorld& w) {
             w.backend.fail("GET", "/v1/launcher/me", 401, "unauthorized", "session expired");
         },
         R"({"backend":true,"code":"unauthorized","message":"session expired"})",
         false,
         {"account"},
         me},
        {"the account request fails otherwise",
         [](PlayWorld& w) {
             // The body is not the backend's JSON error, so the failure is reported as a network
             // error with backend false. The 503 on the token request further down has a proper
             // error body, and its code and message are passed on with backend true.
             w.backend.script("GET", "/v1/launcher/me", test::Reply{.status = 500, .body = "down"});
         },
         R"({"backend":false,"code":"network","message":"HTTP 500 Internal Server Error"})",
         true,
         {"account"},
         me},
        // The name would go on the game's command line, which a NUL cuts
        // short: play alone refuses it, before anything is fetched.
        {"the account's name holds a NUL",
         [](PlayWorld& w) {
             // In a raw string the escape reaches the JSON parser as written, and the parser turns
             // it into the NUL inside the name. The JSON itself is valid, so the refusal comes
             // from a check on the decoded name.
             w.backend.script("GET", "/v1/launcher/me",
                              test::json_reply(200, R"({"name":"Al\u0000ex","email":null,)"
                                                    R"("uuid":null,"skin":null})"));
         },
         R"({"backend":false,"code":"bad_data","message":"account name holds a NUL character"})",
         true,
         {"account"},
         me,
         [](PlayWorld& w) { EXPECT_TRUE(w.contexts.empty()); }},
        {"the manifest request is unauthorized",
         [](PlayWorld& w) {
             // A 401 here is reported like the others but does not sign the player out:
             // session_kept is true, unlike in the account and token rows.
             w.backend.fail("GET", "/v1/launcher/manifest", 401, "unauthorized", "no");
         },
         R"({"backend":true,"code":"unauthorized","message":"no"})",
         true,
         {"account"},
         me_manifest},
        {"the manifest does not read",
         [](PlayWorld& w) {
             // The reply is valid JSON of the wrong shape, an array. It counts as a failed
             // request, and no stage after account is reported.
             w.backend.script("GET", "/v1/launcher/manifest", test::json_reply(200, "[]"));
         },
         R"({"backend":false,"code":"network","message":"error decoding response body"})",
         true,
         {"account"},
         me_manifest},
        {"the installation fails",
         [](PlayWorld& w) {
             w.install = [](const job::JobContext& context, const api::Manifest&, bool) {
                 // The stub has to report the java stage itself, as the installation does in a
                 // real pass. The next row's stub throws without reporting, which is why its
                 // stages end at account.
                 download::report_stage(context.fetch.progress, download::Stage::java);
                 return Result<InstalledGame>(
                     new_error(ErrorCode::checksum, "http://127.0.0.1:1/x.jar"));
             };
         },
         R"({"backend":false,"code":"checksum","message":"http://127.0.0.1:1/x.jar"})",
         true,
         {"account", "java"},
         me_manifest},
        {"the installation throws",
         [](PlayWorld& w) {
             // An exception must not escape the command: it becomes an internal error carrying the
             // exception's text, and the busy flag is cleared just as for a returned error.
             w.install = [](const job::JobContext&, const api::Manifest&,
                            bool) -> Result<InstalledGame> { throw std::runtime_error("boom"); };
         },
         R"({"backend":false,"code":"internal","message":"task panicked: boom"})",
         true,
         {"account"},
         me_manifest},
        {"the token request is unauthorized",
         [](PlayWorld& w) {
             w.backend.fail("POST", "/v1/launcher/me/token", 401, "unauthorized", "gone");
         },
         R"({"backend":true,"code":"unauthorized","message":"gone"})", false, through_launch,
         all_three},
        {"the token request fails otherwise",
         [](PlayWorld& w) {
             w.backend.fail("POST", "/v1/launcher/me/token", 503, "maintenance", "later");
         },
         R"({"backend":true,"code":"maintenance","message":"later"})", true, through_launch,
         all_three},
        {"a library is missing",
         [](PlayWorld& w) {
             // A library with a name but no file behind it. It is noticed only when the launch is
             // prepared, after the token has been fetched, and the natives directory is there by
             // then.
             w.vanilla.libraries.push_back(
                 *json::parse<minecraft::Library>(R"({"name": "org.example:gone:1"})"));
         },
         R"({"backend":false,"code":"install_incomplete","message":"org.example:gone:1"})", true,
         through_launch, all_three,
         [](PlayWorld& w) {
             EXPECT_TRUE(
                 fs::is_directory(w.sandbox.data_dir() / "game/versions/neoforge-21.1.77/natives"));
         }},
        {"no main class", [](PlayWorld& w) { w.vanilla.main_class = std::nullopt; },
         R"({"backend":false,"code":"bad_data","message":"no main class"})", true, through_launch,
         all_three},
        {"the game cannot start",
         [](PlayWorld& w) {
             w.install = [&w](const job::JobContext& context, const api::Manifest&, bool) {
                 InstalledGame game = w.installed(context);
                 // The installation succeeds in full and only the path to Java is wrong, so the
                 // failure comes from starting the process itself.
                 game.java_exe = w.sandbox.root() / "no-java";
                 return Result<InstalledGame>(std::move(game));
             };
         },
         R"x({"backend":false,"code":"launch_failed","message":"No such file or directory (os error 2)"})x",
         true, through_launch, all_three,
         [](PlayWorld& w) {
             // The log file is already made when the start fails, and nothing has been written to
             // it. Without the file, file_size would throw, so this line checks that it exists as
             // well.
             EXPECT_EQ(fs::file_size(w.sandbox.data_dir() / "logs" / "game.log"), 0u);
         }},
    };
    for (const Row& row : rows) {
        // A world for each row, so that no session, signal or scripted reply is carried over to
        // the next.
        PlayWorld world;
        world.start();
        row.arrange(world);
        auto answer = world.call("play", R"({"repair":false})");
        EXPECT_FALSE(answer.resolved) << row.name;
        EXPECT_EQ(answer.json, row.error) << row.name;
        EXPECT_EQ(world.state->busy->now(), app::Busy::idle) << row.name;
        EXPECT_EQ(world.session_kept(), row.session_kept) << row.name;
        EXPECT_EQ(world.stages(), row.stages) << row.name;
        EXPECT_EQ(world.requests(), row.requests) << row.name;
        EXPECT_TRUE(world.game_events().empty()) << row.name;
        // Play stores a stop signal of its own while it runs. One left behind after a failure
        // would give a later stop_game something to fire with no game to end.
        EXPECT_EQ(world.state->take_stop_signal(), nullptr) << row.name;
        EXPECT_TRUE(test::read_fake_java_log(world.run_log).empty()) << row.name;
        row.check(world);
    }
}

// Follows one whole play: the events in order, what the game was given, the refusal of a second
// play, the stop, and a new play after it.
TEST(PlayCommand, AGameStartsHiddenRunsAloneAndStopsOnRequest) {
    PlayWorld world;
    world.settings.pack = "alpha";
    world.settings.memoryMb = 2048;
    // The placeholder is one that launch arguments may use, but in the player's own arguments it
    // must reach Java unchanged. The count further down looks for the literal text.
    world.settings.jvmArgs = "-Dhome=${game_directory}";
    world.start();

    auto answer = world.call("play", R"({"repair":true})");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(answer.json, "null");
    // The running event comes before the window is hidden, and both come before the command
    // answers. The busy flag is still held at that point, because the game now owns it.
    EXPECT_EQ(world.shell.timeline(),
              (std::vector<std::string>{progress_account, progress_java, progress_launch,
                                        "game " + running + " | busy", "hide"}));
    EXPECT_EQ(world.repairs, std::vector<bool>{true});
    fs::path root = world.sandbox.data_dir() / "game";
    ASSERT_EQ(world.contexts.size(), 1u);
    // The pack chosen in the settings gives the game a directory of its own under instances. With
    // no pack it is the game directory itself, as the test of settings saved during the
    // installation shows.
    EXPECT_EQ(world.contexts[0].instance_directory, root / "instances" / "alpha");
    EXPECT_EQ(world.contexts[0].backend.base, world.backend.base_url());
    auto requests = world.backend.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].query, "pack=alpha");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + world.token);
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer " + world.token);

    test::FakeJavaRun run = world.sleeping_game();
    std::string instance = (root / "instances" / "alpha").string();
    EXPECT_EQ(run.cwd, instance);
    EXPECT_EQ(run.args[0], "-Xmx2048M");
    EXPECT_EQ(std::count(run.args.begin(), run.args.end(), "-Dhome=${game_directory}"), 1);
    // The last ten arguments are five pairs of option and value. Comparing only these leaves the
    // JVM arguments and the class path free to change.
    std::vector<std::string> tail(run.args.end() - 10, run.args.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"--username", "Steve", "--version", "neoforge-21.1.77",
                                        "--gameDir", instance, "--uuid",
                                        "063369d4c98bb926ac9626115ecc4fad", "--accessToken", "0"}));
    // The secret goes to the game through its environment, and the access token on the command
    // line is only a "0". Other processes can often read a command line, so the loops below look
    // for the secret in every argument and in every regular file under the data directory.
    std::optional<std::string> game_token = run.env_value("LKC_TOKEN");
    ASSERT_TRUE(game_token && game_token->starts_with("game-")) << game_token.value_or("none");
    EXPECT_EQ(run.env_value("LKC_TICKET"), "ticket-Steve");
    EXPECT_EQ(run.env_value("LKC_BACKEND_URL"), world.backend.base_url());
    for (const auto& arg : run.args)
        EXPECT_EQ(arg.find(*game_token), std::string::npos) << arg;
    for (const auto& entry : fs::recursive_directory_iterator(world.sandbox.data_dir())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(world.sandbox.read_file(entry.path()).find(*game_token), std::string::npos)
                << entry.path();
        }
    }

    // While it runs, the page sees the launcher busy and a second play is refused.
    EXPECT_NE(world.call("startup").json.find(R"("busy":true})"), std::string::npos);
    EXPECT_EQ(world.call("play", R"({"repair":false})").json,
              R"({"backend":false,"code":"already_running","message":""})");
    EXPECT_TRUE(test::process_running_with(world.marker));

    EXPECT_EQ(world.call("stop_game").json, "null");
    // Five entries were there before the stop: three stages, the running event and hide. The end
    // adds show, focus and the final event, which makes eight. Waiting is needed because stop_game
    // may answer before the watcher has reported the end.
    auto timeline = world.shell.wait_for_timeline(8);
    EXPECT_EQ(
        std::vector<std::string>(timeline.begin() + 5, timeline.end()),
        (std::vector<std::string>{
            "show", "focus", R"(game {"running":false,"code":null,"stopped":true} | not busy)"}));
    EXPECT_TRUE(test::no_process_left_with(world.marker));

    // The page may play again as soon as it hears of the end.
    world.game = test::FakeJava::Game{.exit_code = 0};
    EXPECT_EQ(world.call("play", R"({"repair":false})").json, "null");
}

// Each row pairs a setting with a window that exists or not and an exit code. Only close, with a
// window and a clean exit, ends the launcher. A failed exit has to bring the window back so that
// the player can be told.
TEST(PlayCommand, WhatTheWindowDoesAfterLaunch) {
    struct Row {
        std::string name;
        app::AfterLaunch after_launch;
        // Without a window there is nothing to hide or bring back, and close does not end the
        // launcher even when the game exits with 0.
        bool window = true;
        int exit_code = 0;
        std::vector<std::string> after;  // the timeline after the launch stage
    };
    const std::string ended = R"({"running":false,"code":3,"stopped":false})";
    std::vector<Row> rows{
        {"keep: the window stays",
         app::AfterLaunch::keep,
         true,
         3,
         {"game " + running + " | busy", "game " + ended + " | not busy"}},
        {"close after a clean exit ends the launcher",
         app::AfterLaunch::close,
         true,
         0,
         {"game " + running + " | busy", "hide", "exit 0"}},
        {"close after a failed exit brings the window back",
         app::AfterLaunch::close,
         true,
         3,
         {"game " + running + " | busy", "hide", "show", "focus", "game " + ended + " | not busy"}},
        {"hide without a window",
         app::AfterLaunch::hide,
         false,
         3,
         {"game " + running + " | busy", "game " + ended + " | not busy"}},
        {"close without a window stays",
         app::AfterLaunch::close,
         false,
         0,
         {"game " + running + " | busy",
          R"(game {"running":false,"code":0,"stopped":false} | not busy)"}},
    };
    for (const Row& row : rows) {
        PlayWorld world;
        world.settings.afterLaunch = row.after_launch;
        world.shell.window_exists = row.window;
        world.game = test::FakeJava::Game{.exit_code = row.exit_code};
        world.start();
        EXPECT_EQ(world.call("play", R"({"repair":false})").json, "null") << row.name;
        // Play answers as soon as the game has started, so the end is still to come. The watcher
        // is one of the runner's tasks, and the timeline is complete once they are done.
        TaskRunner::global().wait_idle();
        auto timeline = world.shell.timeline();
        // Skips the account, java and launch stages, which are the same in every row.
        EXPECT_EQ(std::vector<std::string>(timeline.begin() + 3, timeline.end()), row.after)
            << row.name;
        EXPECT_EQ(world.state->busy->now(), app::Busy::idle) << row.name;
    }
}

// Play takes its settings once at the beginning. A save in the middle of the pass applies to later
// plays, and a stop has no game to end yet and is not remembered for the one about to start.
TEST(PlayCommand, StopOrNewSettingsDuringTheInstallationLeaveThisPlayAlone) {
    PlayWorld world;
    world.start();
    // Both commands are called from inside the installation, so play is certain to be under way.
    // They also have to answer from there: were either to wait for play to finish, this test would
    // hang.
    world.install = [&world](const job::JobContext& context, const api::Manifest&, bool) {
        EXPECT_EQ(world.call("stop_game").json, "null");
        auto saved = world.call(
            "save_settings",
            R"({"settings":{"backendUrl":"http://127.0.0.1:9","memoryMb":8192,"afterLaunch":"keep","pack":"alpha","jvmArgs":"-XX:+UseZGC"}})");
        EXPECT_TRUE(saved.resolved) << saved.json;
        return Result<InstalledGame>(world.installed(context));
    };
    EXPECT_EQ(world.call("play", R"({"repair":false})").json, "null");

    // The game runs with the settings play began with, and it is not stopped.
    test::FakeJavaRun run = world.sleeping_game();
    ASSERT_GE(run.args.size(), 3u);
    // The saved values differ from the old ones in every field, so each check tells the two apart:
    // 4096 against 8192 MiB, G1 against ZGC, the plain game directory against instances/alpha, and
    // the real test backend against port 9.
    EXPECT_EQ(run.args[0], "-Xmx4096M");
    EXPECT_EQ(run.args[2], "-XX:+UseG1GC");
    EXPECT_EQ(run.cwd, (world.sandbox.data_dir() / "game").string());
    EXPECT_EQ(run.env_value("LKC_BACKEND_URL"), world.backend.base_url());
    EXPECT_EQ(world.backend.requests().back().path, "/v1/launcher/me/token");
    // The new settings say keep, which would have left the window open. Hiding it shows that this
    // choice, too, was fixed when play began.
    EXPECT_EQ(world.shell.timeline().back(), "hide");
    EXPECT_EQ(world.state->busy->now(), app::Busy::playing);
    EXPECT_TRUE(test::process_running_with(world.marker));

    EXPECT_EQ(world.call("stop_game").json, "null");
    EXPECT_EQ(world.shell.wait_for_timeline(8).back(),
              R"(game {"running":false,"code":null,"stopped":true} | not busy)");
}

// A field's change is saved as the player clicks Play: the page sends the
// save and play at once. Play waits for that save, held in its write, and
// plays with what it left in force: the new Java, or the one before when the
// write failed. Stopping the game answers meanwhile.
TEST(PlayCommand, PlayRightAfterASaveUsesWhatThatSaveLeftInForce) {
    for (bool save_fails : {false, true}) {
        SCOPED_TRACE(save_fails ? "the save fails" : "the save is written");
        test::HeldSettingsWrites writes;  // outlives the world's state
        PlayWorld world;
        world.settings.javaPath = "/probe/java-before";
        world.services.write_settings = writes.writer();
        // The installation fails at once, so no game has to be stopped. Its context is recorded
        // all the same, and that is where the settings in force are read below.
        world.install = [](const job::JobContext&, const api::Manifest&, bool) {
            return Result<InstalledGame>(new_error(ErrorCode::install_incomplete, "stub"));
        };
        world.start();
        // From here on a settings write stays open until let_go, which makes the overlap of save
        // and play certain instead of a matter of timing.
        writes.hold();
        if (save_fails)
            writes.fail_with(new_error(ErrorCode::io, "No space left on device (os error 28)"));
        app::Settings next = world.settings;
        next.javaPath = "/probe/java-after";

        test::SentCalls calls(world.dispatcher);
        calls.send("save", "save_settings", R"({"settings":)" + json::dump_compact(next) + "}");
        calls.send("play", "play", R"({"repair":false})");
        // The save has to be inside its write before stop_game is sent. Only then does an answer
        // from stop_game alone show that play is waiting and that stopping does not wait with it.
        EXPECT_TRUE(writes.begun(1));
        calls.send("stop_game", "stop_game", "{}");
        EXPECT_EQ(calls.answered(), std::vector<std::string>{"stop_game"});
        writes.let_go();
        TaskRunner::global().wait_idle();

        // Play comes after save in both cases: a failed write releases it too, and it then goes on
        // with the old settings instead of failing along with the save.
        EXPECT_EQ(calls.answered(), (std::vector<std::string>{"stop_game", "save", "play"}));
        EXPECT_EQ(calls.answer("save").resolved, !save_fails) << calls.answer("save").json;
        EXPECT_EQ(calls.answer("play").json,
                  R"({"backend":false,"code":"install_incomplete","message":"stub"})");
        ASSERT_EQ(world.contexts.size(), 1u);
        EXPECT_EQ(world.contexts[0].settings.javaPath,
                  save_fails ? "/probe/java-before" : "/probe/java-after");
    }
}

// GCC tells of AddressSanitizer by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
#define LKL_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LKL_ADDRESS_SANITIZER
#endif
#endif

// A pass's threads free their buffers into malloc's arenas, which keep them
// resident: a stub installation's thread fills 64 MiB in blocks and frees
// three of every four, so that what it freed lies in holes that free alone
// never gives back. Once play has answered, however it ended, that memory is
// the system's again.
TEST(PlayCommand, WhatThePassFreedGoesBackOncePlayHasAnswered) {
#ifdef LKL_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizer's allocator holds freed memory in its quarantine";
#endif
    // Each block below malloc's mmap threshold, so that an arena holds it.
    constexpr std::size_t block = 32 * 1024;
    // 2048 blocks of 32 KiB are 64 MiB. A quarter of them, 512 blocks or 16 MiB, is kept alive and
    // may rightly remain resident.
    constexpr std::size_t blocks = 2048;
    constexpr std::uint64_t kept_bytes = block * blocks / 4;
    // The rest of play holds a few MiB of its own; the holes are 48 MiB.
    constexpr std::uint64_t slack = 16 << 20;
    struct Row {
        std::string name;
        bool installs;
        std::string answer;
    };
    for (const Row& row : {
             Row{"the game starts", true, "null"},
             Row{"the installation fails", false,
                 R"({"backend":false,"code":"install_incomplete","message":"stub"})"},
         }) {
        PlayWorld world;
        std::uint64_t before = 0;
        std::vector<std::unique_ptr<char[]>> kept;
        world.install = [&](const job::JobContext& context, const api::Manifest&, bool) {
            // A thread of its own allocates from an arena other than the main one, as the threads
            // of a real pass do. It is joined before the stub returns, so before and kept can be
            // read afterwards without a lock.
            std::thread([&] {
                before = test::status_size(::getpid(), "RssAnon").value_or(0);
                std::vector<std::unique_ptr<char[]>> filled(blocks);
                for (auto& each : filled) {
                    each.reset(new char[block]);
                    // Writing every byte makes the pages resident. Memory that is allocated but
                    // never touched would not show in RssAnon, and there would be nothing to
                    // measure.
                    std::fill_n(each.get(), block, '\x5a');
                }
                // Moves out blocks 3, 7, 11 and so on up to 2047. The others are freed when filled
                // goes out of scope at the end of the thread, which leaves holes of three blocks
                // between kept ones.
                for (std::size_t i = 3; i < blocks; i += 4)
                    kept.push_back(std::move(filled[i]));
            }).join();
            if (!row.installs)
                return Result<InstalledGame>(new_error(ErrorCode::install_incomplete, "stub"));
            return Result<InstalledGame>(world.installed(context));
        };
        world.start();
        EXPECT_EQ(world.call("play", R"({"repair":false})").json, row.answer) << row.name;
        std::uint64_t after = test::status_size(::getpid(), "RssAnon").value_or(0);
        // The limit is the starting size plus 16 MiB kept and 16 MiB of slack. If the 48 MiB of
        // holes were still resident, the size would be about 64 MiB above the start and well over
        // that limit of 32.
        EXPECT_LT(after, before + kept_bytes + slack)
            << row.name << ": " << (after - std::min(after, before + kept_bytes)) / 1024
            << " KiB freed but held";
        // Only this row leaves a game running. It has to end, and its watcher with it, before the
        // world and the locals used by the install hook go out of scope.
        if (row.installs) {
            EXPECT_EQ(world.call("stop_game").json, "null");
            TaskRunner::global().wait_idle();
        }
    }
}

// By the time the watcher is spawned the game is already running and the window hidden. With
// nobody to wait for the game, play has to end it, undo both and answer with the error.
TEST(PlayCommand, AWatcherThatCannotStartEndsTheGameFirst) {
    PlayWorld world;
    // Returns the error without ever calling the function it was given, as when the system has no
    // thread to spare.
    world.spawn_watcher = [](std::function<void()>) -> Result<void> {
        return new_error(ErrorCode::internal,
                         "no thread for a task: Resource temporarily unavailable");
    };
    world.start();
    auto answer = world.call("play", R"({"repair":false})");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(
        answer.json,
        R"({"backend":false,"code":"internal","message":"no thread for a task: Resource temporarily unavailable"})");
    // Checked straight after the answer with no wait, so the game must be gone before play
    // returns.
    EXPECT_TRUE(test::no_process_left_with(world.marker));
    EXPECT_EQ(world.state->busy->now(), app::Busy::idle);
    auto timeline = world.shell.timeline();
    // The page was told that the game runs, so it also has to hear that it ended. The code is null
    // and stopped is false, since the player did not ask for this end.
    EXPECT_EQ(std::vector<std::string>(timeline.begin() + 3, timeline.end()),
              (std::vector<std::string>{
                  "game " + running + " | busy", "hide", "show", "focus",
                  R"(game {"running":false,"code":null,"stopped":false} | not busy)"}));
}

}  // namespace
}  // namespace lkl::install
