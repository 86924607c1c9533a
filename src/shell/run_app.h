#pragma once

#include <functional>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "shell/assets.h"

namespace lkl::shell {

// What the program brings to the shell: its embedded files and the commands of
// every subsystem it links.
struct Program {
    AssetTable page;
    AssetTable icons;
    std::function<void(app::Dispatcher&)> register_commands;
    // What the shared state takes from the outside world.
    app::Services services{};
};

// The launcher's whole run: claims the data directory (or hands over to the
// launcher that holds it), builds the application context on its own 8 MiB
// thread, opens the display, runs the set-up hook (the shared state, then the
// update clean-up), opens the window and runs the main loop. Gives the exit code.
//   101  the context thread could not be made or building the context failed,
//        a command was registered twice, or the shell could not start
//        ("failed to start the launcher: …")
//   1    the set-up failed (the error's display form, e.g. "io: no data directory"),
//        or another launcher holds the data directory and cannot be reached
//   0    also when another launcher holds the data directory and brings its
//        window forward: this one opens none
int run_app(int argc, char** argv, const Program& program);

class WebShell;

// Routes the page's calls to the dispatcher and lkl: requests to the picture
// files of `state`, the state the dispatcher serves commands with.
void connect_shell(WebShell& shell, app::Dispatcher& dispatcher,
                   std::shared_ptr<const app::AppState> state);

// Builds the shared state, whose program is `program_path` (the running
// program as found at start), and hands it to the dispatcher, then removes what
// the last self-update left behind (which needs the data directory's note of
// the files a stopped update was fetching). Gives the state.
Result<std::shared_ptr<app::AppState>> setup_hook(app::Dispatcher& dispatcher,
                                                  const std::string& program_path,
                                                  app::Services services);

}  // namespace lkl::shell
