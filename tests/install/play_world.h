#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "install/driver.h"
#include "job/context.h"
#include "minecraft/version_json.h"
#include "support/fake_backend.h"
#include "support/fake_java.h"
#include "support/fake_shell.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace lkl::install::testing {

minecraft::VersionJson version_text(std::string_view text);

// The manifest the world's own backend gives every pack: the game only, no files.
extern const char* const manifest_body;

// The launcher as the page drives it: the core, backend and install commands behind a
// dispatcher, a backend where `user` is signed in, and an installation stub
// that hands back a small installed game whose Java is a fake game. Given a
// backend of its own (an InstallWorld's), the world plays against that one;
// point `services` at the world's servers and `install` at install_game to
// install for real. The game it starts is stopped, and every task waited
// for, when the world goes.
struct PlayWorld {
    explicit PlayWorld(test::FakeBackend* shared_backend = nullptr);
    ~PlayWorld();
    PlayWorld(const PlayWorld&) = delete;
    PlayWorld& operator=(const PlayWorld&) = delete;

    // Builds the state from `settings` and `services` and signs `user` in;
    // the dispatcher answers from then on.
    void start();

    // What the stub installation gives: a game of no libraries whose Java is
    // the fake game, as `game` says it should behave.
    InstalledGame installed(const job::JobContext& context);

    // Calls a command and waits for its answer only: a started game's watcher
    // goes on running.
    app::Answer call(const std::string& name, const std::string& args = "{}");

    // The stages of the progress events, in order.
    std::vector<std::string> stages() const;
    // The payloads of the "game" events, in order.
    std::vector<std::string> game_events() const;
    // "GET /v1/launcher/me" and so on, the query left out.
    std::vector<std::string> requests() const;
    bool session_kept() const;

    // The runs of the fake as the game, in order: its runs as the probe and
    // as the loader installer left out.
    std::vector<test::FakeJavaRun> game_runs() const;
    // The record of the game started after `earlier_games` others, once it
    // has written it and settled in its sleep(1).
    test::FakeJavaRun sleeping_game(std::size_t earlier_games = 0) const;

    // The backend the world made when it was given none.
    std::unique_ptr<test::FakeBackend> owned_backend;
    test::FakeBackend& backend;
    test::Sandbox sandbox;
    test::FakeShell shell;
    app::Dispatcher dispatcher{shell};
    app::Settings settings = app::default_settings();
    app::Services services;
    test::FakeUser user{"Steve",      "steve@example.org",
                        "secret",     "069a79f4-44e9-4726-a5be-fca90e38aaf5",
                        std::nullopt, false};
    std::shared_ptr<app::AppState> state;
    std::string token;
    std::string marker = test::unique_sleep_seconds();
    test::FakeJava::Game game;
    std::filesystem::path run_log = sandbox.root() / "runs.log";  // outside the data folder
    minecraft::VersionJson vanilla;
    std::function<Result<InstalledGame>(const job::JobContext&, const api::Manifest&, bool)>
        install;
    std::function<Result<void>(std::function<void()>)> spawn_watcher;
    std::vector<job::JobContext> contexts;
    std::vector<bool> repairs;
};

}  // namespace lkl::install::testing
