#include "app/core_commands.h"

#include "app/app_state.h"
#include "app/data_dir.h"
#include "app/folders.h"
#include "app/startup.h"
#include "core/json_write.h"

namespace lkl::app {

std::filesystem::path folder_for(const AppState& state, std::string_view which) {
    if (which == "logs")
        return logs_dir(state.data_dir);
    if (which == "screenshots")
        return current_instance_dir(state) / "screenshots";
    return current_instance_dir(state);
}

void stop_game(AppState& state) {
    if (auto signal = state.take_stop_signal())
        signal->fire();
}

namespace {

CommandResult startup_command(const CommandContext& context, const Arguments&) {
    return json::dump_compact(startup_info(context.state));
}

CommandResult save_settings_command(const CommandContext& context, const Arguments& arguments) {
    Settings settings = LKL_TRY(arguments.get<Settings>("settings"));
    if (auto refusal = settings_refusal(settings))
        return Rejection(arguments.invalid("settings", *refusal));
    Settings stored = LKL_TRY(apply_settings(context.state, std::move(settings)));
    return json::dump_compact(stored);
}

CommandResult reset_settings_command(const CommandContext& context, const Arguments&) {
    Settings stored = LKL_TRY(reset_settings(context.state));
    return json::dump_compact(stored);
}

Result<RestOfCommand, Rejection> open_folder_command(const CommandContext& context,
                                                     const Arguments& arguments) {
    std::string which = LKL_TRY(arguments.get<std::string>("which"));
    std::filesystem::path folder = folder_for(context.state, which);
    LKL_TRY(create_launcher_folder(context.state.data_dir, folder));
    // The desktop's handler can be slow to start (a D-Bus activation), and
    // what reads the settings after this call must not wait for it.
    return RestOfCommand([open = context.state.services.open_folder, folder]() -> CommandResult {
        LKL_TRY(open(folder));
        return null_result;
    });
}

CommandResult stop_game_command(const CommandContext& context, const Arguments&) {
    stop_game(context.state);
    return null_result;
}

}  // namespace

void register_core_commands(Dispatcher& dispatcher) {
    // startup reads the settings too: a page loaded again while a save of the
    // page before it is under way must start from that save, or its next save,
    // built on what startup gave, would undo it.
    dispatcher.add("startup", CommandKind::asynchronous, startup_command);
    dispatcher.add("save_settings", CommandKind::in_turn, save_settings_command);
    dispatcher.add("reset_settings", CommandKind::in_turn, reset_settings_command);
    dispatcher.add("open_folder", CommandKind::in_turn, open_folder_command);
    dispatcher.add("stop_game", CommandKind::synchronous, stop_game_command);
}

}  // namespace lkl::app
