#pragma once

#include <memory>
#include <string>

#include "app/busy_claim.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/stop_signal.h"
#include "install/game_process.h"
#include "install/game_status.h"

namespace lkl::install {

// What play hands to the watcher of the game it started.
struct WatchInputs {
    app::Shell& shell;
    GameProcess process;
    // Its descriptor must be valid: the watcher sleeps in poll() on it and on
    // the game's pidfd, nothing else.
    std::shared_ptr<app::StopSignal> stop;
    // Play's claim of the busy state, which goes with the game's end.
    app::BusyClaim claim;
    // True when play hid the window, which the watcher then brings back.
    bool window_held = false;
    app::AfterLaunch after_launch = app::AfterLaunch::close;
};

// Waits until the game ends or the stop signal fires, and gives how it went.
// On a stop the game (with whatever it started in its session) is killed and
// reaped: code none, stopped. Otherwise the exit status, or 128+N for a game
// ended by signal N; none when its end cannot be read.
GameStatus wait_for_game(GameProcess& process, const app::StopSignal& stop);

// After the game: lets the claim go first, so a play sent on the event is
// accepted; then, with the window held, ends the launcher with 0 after a clean
// exit under "close" (no event), or shows and focuses the window; last the
// "game" event.
void finish_game(WatchInputs& inputs, const GameStatus& status);

// The watcher's whole life, on a task of its own: wait_for_game, then
// finish_game.
void watch_game(WatchInputs inputs);

}  // namespace lkl::install
