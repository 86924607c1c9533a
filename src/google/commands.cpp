/*
 * Registers the sign-in command, whose handler reads the optional name, runs google_login on the
 * context's state and returns the account as compact JSON; the options are copied into it.
 */
#include "google/commands.h"

#include "core/json_write.h"

namespace lkl::google {

void register_google_commands(app::Dispatcher& dispatcher, GoogleOptions options) {
    dispatcher.add(
        "google_login", app::CommandKind::asynchronous,
        [options](const app::CommandContext& context,
                  const app::Arguments& arguments) -> app::CommandResult {
            auto name = LKL_TRY(arguments.get<std::optional<std::string>>("name"));
            return json::dump_compact(LKL_TRY(google_login(context.state, name, options)));
        });
}

}  // namespace lkl::google
