#pragma once

#include <functional>

#include "api/records.h"
#include "app/app_state.h"
#include "app/shell.h"
#include "core/result.h"
#include "install/driver.h"
#include "job/context.h"

namespace lkl::install {

// What play calls that tests replace.
struct PlayDeps {
    std::function<Result<InstalledGame>(const job::JobContext&, const api::Manifest&, bool)>
        install_game = install::install_game;
    // Runs the watcher on a task of its own; throws when no task can be made.
    std::function<Result<void>(std::function<void()>)> spawn_watcher = default_spawn;

    static Result<void> default_spawn(std::function<void()> task);
};

// The play command: claims the busy state ("already_running" while a play, its
// game or a self-update holds it, which is then left alone), reads the
// account (one whose name holds a NUL is "bad_data" before anything else is
// fetched) and the pack's manifest from the backend, installs or repairs the
// game, gets a game token, builds the command line and starts the game,
// reporting the stages "account" and "launch" around the installation's own.
// Every step works from the one job context made at the start.
//
// Once the game runs: its stop signal goes into the state, the page hears
// {"running":true,…}, the window is hidden unless afterLaunch is "keep", and a
// watcher takes the game and the claim over. A failure before that lets
// the claim go (also when something throws) and sends no "game" event; the
// backend's "unauthorized" for the account or the token makes the launcher
// forget the session.
Result<void> play(app::AppState& state, app::Shell& shell, bool repair, const PlayDeps& deps = {});

}  // namespace lkl::install
