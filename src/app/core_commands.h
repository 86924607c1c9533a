#pragma once

#include <filesystem>
#include <string_view>

#include "app/dispatcher.h"
#include "core/result.h"

namespace lkl::app {

class AppState;

// startup, save_settings, reset_settings, open_folder and stop_game, all
// synchronous: they run on the main thread inside dispatch().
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
