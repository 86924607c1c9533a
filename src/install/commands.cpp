/*
 * Registers two commands with the dispatcher: java_info answers with the Java found, as JSON, or
 * null when there is none, and play answers null on success and otherwise passes on the error.
 */
#include "install/commands.h"

#include "app/app_state.h"
#include "app/folders.h"
#include "core/heap.h"
#include "core/json_write.h"
#include "install/java_info.h"

namespace lkl::install {

namespace {

app::CommandResult java_info_command(const app::CommandContext& context, const app::Arguments&) {
    app::Settings settings = context.state.settings_snapshot();
    auto info = java_info(settings.javaPath, app::absolute_path(context.state.data_dir));
    return info ? json::dump_compact(*info) : app::null_result;
}

}  // namespace

void register_install_commands(app::Dispatcher& dispatcher, PlayDeps play_deps) {
    dispatcher.add("java_info", app::CommandKind::asynchronous, java_info_command);
    dispatcher.add(
        "play", app::CommandKind::asynchronous,
        [deps = std::move(play_deps)](const app::CommandContext& context,
                                      const app::Arguments& arguments) -> app::CommandResult {
            bool repair = LKL_TRY(arguments.get<bool>("repair"));
            // Held instead of unwrapped at once: LKL_TRY here would return early on a failure, and
            // the memory freed by that pass would not be given back.
            Result<void> played = play(context.state, context.shell, repair, deps);
            // The pass is over, however it ended, and the game, if any, has
            // started without waiting for this.
            give_back_freed_memory();
            LKL_TRY(std::move(played));
            return app::null_result;
        });
}

}  // namespace lkl::install
