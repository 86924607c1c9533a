#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace lkl::app {

// Everything a command may ask of the window and the page. Command bodies see
// the GUI only through this, so every command runs under a fake in tests; the
// GTK/WebKit shell (src/shell) implements it, and app never includes the shell.
// Every member may be called from any thread; implementations marshal onto the
// main loop themselves.
class Shell {
  public:
    virtual ~Shell() = default;

    // Delivers a compact JSON payload to the page's listeners of `event`, in
    // the order of the calls; events sent before the page is ready are queued.
    virtual void emit(std::string_view event, std::string payload_json) = 0;

    // The one window, "main".
    virtual bool has_main_window() = 0;
    virtual void hide_main_window() = 0;
    virtual void show_main_window() = 0;
    virtual void focus_main_window() = 0;

    // Ends the event loop and the process with `code`.
    virtual void exit(int code) = 0;
    // Replaces this process with `program`, given the launcher's own
    // arguments and its environment with `variables` set (an entry of the same
    // name is replaced). The process's own environment is never changed, as
    // other threads may be reading it. Returns only when the program cannot be
    // started, with the system's error; the launcher then goes on running.
    virtual Result<void> restart(
        const std::filesystem::path& program,
        const std::vector<std::pair<std::string, std::string>>& variables) = 0;
};

}  // namespace lkl::app
