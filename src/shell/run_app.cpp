#include "shell/run_app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/build_app_state.h"
#include "app/data_dir.h"
#include "app/instance.h"
#include "app/lkl_scheme.h"
#include "core/program.h"
#include "core/running_program.h"
#include "shell/context.h"
#include "shell/web_shell.h"
#include "update/leftovers.h"

namespace lkl::shell {

Result<std::shared_ptr<app::AppState>> setup_hook(app::Dispatcher& dispatcher,
                                                  const std::string& program_path,
                                                  app::Services services) {
    services.program_path = program_path;
    auto state = LKL_TRY(app::install_app_state(dispatcher, std::move(services)));
    update::cleanup_update_leftovers(program_path, state->data_dir);
    return state;
}

void connect_shell(WebShell& shell, app::Dispatcher& dispatcher,
                   std::shared_ptr<const app::AppState> state) {
    shell.set_dispatcher(dispatcher);
    shell.set_picture_handler([state = std::move(state)](std::string_view path) {
        return app::serve_local_file(*state, path);
    });
}

int run_app(int argc, char** argv, const Program& program) {
    // Once, before anything can move the file: every update of this run
    // replaces the file found here.
    const std::string program_path = running_program_path();
    ShellOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--automation") == 0)
            options.automation = true;
        options.restart_arguments.emplace_back(argv[i]);
    }

    // Before a window or a web process: a launcher started on a data directory
    // that another one holds only brings that one's window forward.
    std::optional<app::DataDirClaim> claim;
    if (auto data = app::data_dir(); data.ok()) {
        auto claimed = app::claim_data_dir(*data);
        if (!claimed.ok()) {
            // Where no lock can be made at all, the player keeps a launcher.
            std::fprintf(stderr,
                         "the data directory %s cannot be locked (%s): this launcher runs "
                         "without the lock, so another one may run beside it\n",
                         data->c_str(), display_error(claimed.error()).c_str());
        } else if (auto* held = std::get_if<app::HeldElsewhere>(&*claimed)) {
            if (*held == app::HeldElsewhere::brought_forward)
                return 0;
            std::fprintf(stderr, "another launcher uses the data directory %s\n", data->c_str());
            return 1;
        } else {
            claim.emplace(std::get<app::DataDirClaim>(std::move(*claimed)));
        }
    }

    auto context = build_context_on_thread(program.page, program.icons);
    if (!context.ok()) {
        if (std::holds_alternative<ContextThreadFailed>(context.error())) {
            std::fprintf(stderr, "internal error: failed to spawn a thread with an 8 MiB stack\n");
        } else {
            std::fprintf(stderr, "creating the application context failed: %s\n",
                         std::get<ContextBuildFailed>(context.error()).reason.c_str());
        }
        return 101;
    }

    g_set_prgname(std::string(launcher_name).c_str());
    g_set_application_name(context->identity.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "failed to start the launcher: cannot open the display\n");
        return 101;
    }

    // The context, the shell and the dispatcher stay until the process ends:
    // asynchronous tasks (a download, the game watcher) may still answer
    // through them while the program exits, so they are never destroyed.
    const AppContext& app_context = *new AppContext(context.release_value());
    WebShell& shell = *new WebShell(app_context, options);
    app::Dispatcher& dispatcher = *new app::Dispatcher(shell);
    if (claim) {
        auto serving = std::move(*claim).serve([&shell] {
            // Shown again where a game hid it, then de-minimised and raised.
            shell.show_main_window();
            shell.focus_main_window();
        });
        if (!serving.ok())
            std::fprintf(stderr, "%s\n", display_error(serving.error()).c_str());
    }
    if (program.register_commands) {
        try {
            program.register_commands(dispatcher);
        } catch (const std::logic_error& failure) {
            std::fprintf(stderr, "failed to start the launcher: %s\n", failure.what());
            return 101;
        }
    }
    auto setup = setup_hook(dispatcher, program_path, program.services);
    if (!setup.ok()) {
        std::fprintf(stderr, "failed to set up the launcher: %s\n",
                     display_error(setup.error()).c_str());
        return 1;
    }
    connect_shell(shell, dispatcher, setup.release_value());

    auto started = shell.start();
    if (!started.ok()) {
        std::fprintf(stderr, "failed to start the launcher: %s\n",
                     display_error(started.error()).c_str());
        return 101;
    }
    int code = shell.run();
    dispatcher.wait_for_commands_in_turn();
    return code;
}

}  // namespace lkl::shell
