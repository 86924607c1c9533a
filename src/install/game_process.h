#pragma once

#include <filesystem>

#include "core/process.h"
#include "core/result.h"
#include "install/launch.h"

namespace lkl::install {

// The running game, held by its pidfd. Dropping it leaves the game running:
// only the watcher's stop ends it.
using GameProcess = process::Child;

// Starts the game with its output in a fresh `log_path` (folders made, the
// file created or emptied: "io") and both its streams on that one file, in
// the order they are written. The launcher reads none of it. Standard input is
// /dev/null, no other descriptor of the launcher reaches the game, and the
// game gets a session of its own.
//
// The environment is the launcher's, read now, without the Google secret,
// with LKC_TOKEN, LKC_BACKEND_URL and LKC_TICKET (removed when there is no
// ticket, so none of the launcher's own reaches the game), and, when
// LKL_GAME_LIBRARY_PATH is set and not empty, LD_LIBRARY_PATH as that value
// followed by ":" and the launcher's own LD_LIBRARY_PATH when that is not empty.
//
// A game that cannot be started gives "launch_failed" with the system's text;
// the emptied log stays.
Result<GameProcess> start_game_process(const LaunchCommand& command, const LaunchIdentity& identity,
                                       const std::filesystem::path& log_path);

}  // namespace lkl::install
