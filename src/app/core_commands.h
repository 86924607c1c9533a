#pragma once

#include <filesystem>
#include <string_view>

#include "app/dispatcher.h"
#include "core/result.h"

namespace lkl::app {

class AppState;

// startup, open_folder and stop_game, synchronous: they run on the main
// thread inside dispatch(). save_settings and reset_settings run in turn off
// it: each waits for the disk to hold the file before it answers, and the
// window must not wait with it.
void register_core_commands(Dispatcher& dispatcher);

// The folder open_folder shows for `which`: "logs" the logs folder,
// "screenshots" the current pack's screenshots, anything else (the page sends
// "game") the current pack's instance directory. Case matters.
std::filesystem::path folder_for(const AppState& state, std::string_view which);

// Creates the folder when missing and hands it to the desktop.
Result<void> open_folder(const AppState& state, std::string_view which);

// Takes the running game's stop signal out of the state and fires it.
void stop_game(AppState& state);

}  // namespace lkl::app
