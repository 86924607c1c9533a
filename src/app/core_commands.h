#pragma once

#include <filesystem>
#include <string_view>

#include "app/dispatcher.h"

namespace lkl::app {

class AppState;

// save_settings, reset_settings and open_folder run in turn off the main
// thread: each waits for the disk before it answers, and the window must not
// wait with it. open_folder makes its folder in turn and hands it to the
// desktop after its turn, answering once the handler has started. startup
// runs off the main thread too, after the saves dispatched before it;
// stop_game alone runs at once on the main thread inside dispatch().
void register_core_commands(Dispatcher& dispatcher);

// The folder open_folder shows for `which`: "logs" the logs folder,
// "screenshots" the current pack's screenshots, anything else (the page sends
// "game") the current pack's instance directory. Case matters.
std::filesystem::path folder_for(const AppState& state, std::string_view which);

// Takes the running game's stop signal out of the state and fires it.
void stop_game(AppState& state);

}  // namespace lkl::app
