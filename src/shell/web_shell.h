#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"
#include "core/result.h"
#include "shell/context.h"
#include "shell/handlers.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace lkl::app {
class Dispatcher;
}  // namespace lkl::app

namespace lkl::shell {

struct ShellOptions {
    // Lets WebKitWebDriver drive the view; off unless asked for.
    bool automation = false;
    // The arguments restart() gives the program after its path: the
    // launcher's own, so the new run starts as this one did.
    std::vector<std::string> restart_arguments;
    // Page console messages on standard output (tests read them).
    bool console_to_stdout = false;
};

// The GTK window "main" with its WebKit view, the app: and lkl: schemes, the
// page's bridge and the event queue. Lives on the main thread; the members of
// Shell may be called from any thread.
class WebShell final : public app::Shell {
  public:
    WebShell(const AppContext& context, ShellOptions options);
    ~WebShell() override;
    WebShell(const WebShell&) = delete;
    WebShell& operator=(const WebShell&) = delete;

    // The page's calls go to `dispatcher`, which outlives the shell.
    void set_dispatcher(app::Dispatcher& dispatcher);
    void set_picture_handler(PictureHandler handler);

    // Creates the window and the view and starts loading the start page.
    // Needs gtk_init first.
    Result<void> start();
    // Runs the main loop until exit() or the window closes; gives the exit code.
    int run();

    void emit(std::string_view event, std::string payload_json) override;
    bool has_main_window() override;
    void hide_main_window() override;
    void show_main_window() override;
    void focus_main_window() override;
    void exit(int code) override;
    Result<void> restart(
        const std::filesystem::path& program,
        const std::vector<std::pair<std::string, std::string>>& variables) override;

    // For the window tests.
    GtkWindow* window() const;
    WebKitWebView* view() const;
    bool page_ready() const;
    // How often the start page was loaded: at start, and again after each
    // unexpected end of the web process.
    int start_page_loads() const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lkl::shell
