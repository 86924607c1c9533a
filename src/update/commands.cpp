#include "update/commands.h"

#include "core/json_write.h"
#include "update/apply.h"
#include "update/check.h"

namespace lkl::update {

namespace {

using app::Arguments;
using app::CommandContext;
using app::CommandResult;

CommandResult check_update_command(const CommandContext& context, const Arguments&) {
    auto offer = check_update(context.state);
    return offer ? json::dump_compact(*offer) : app::null_result;
}

// A real restart never comes back here; only a shell that pretends to restart
// (in tests) sees the call answered.
CommandResult apply_update_command(const CommandContext& context, const Arguments&) {
    LKL_TRY(apply_update(context.state, context.shell));
    return app::null_result;
}

}  // namespace

void register_update_commands(app::Dispatcher& dispatcher) {
    dispatcher.add("check_update", app::CommandKind::asynchronous, check_update_command);
    dispatcher.add("apply_update", app::CommandKind::asynchronous, apply_update_command);
}

}  // namespace lkl::update
