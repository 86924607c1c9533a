/*
 * Connects the account, pack, skin and status functions to the command dispatcher. A handler reads
 * its named arguments, calls one function with the shared state and returns compact JSON text, or
 * null_result when there is nothing to show. LKL_TRY ends a handler at the first error, and
 * arguments are read before the call, so one that cannot be read means nothing is sent. The
 * handlers keep no data between calls.
 */
#include "api/commands.h"

#include "api/accounts.h"
#include "api/packs.h"
#include "api/skins.h"
#include "api/status.h"
#include "core/json_write.h"

namespace lkl::api {

namespace {

using app::Arguments;
using app::CommandContext;
using app::CommandResult;

using app::null_result;

// Going through a JSON value adds the quotes and escapes. Text that is present but empty gives ""
// and not null.
std::string text_or_null(const std::optional<std::string>& text) {
    return text ? json::dump_compact(nlohmann::json(*text)) : null_result;
}

// The local strings own the texts while login works on views of them.
CommandResult login_command(const CommandContext& context, const Arguments& arguments) {
    std::string name = LKL_TRY(arguments.get<std::string>("login"));
    std::string password = LKL_TRY(arguments.get<std::string>("password"));
    // An error here does not prove that nobody is signed in: login stores the session before it
    // reads the account, and that read can fail on its own. The account command then finds the
    // session.
    return json::dump_compact(LKL_TRY(login(context.state, name, password)));
}

CommandResult register_start_command(const CommandContext& context, const Arguments& arguments) {
    std::string name = LKL_TRY(arguments.get<std::string>("name"));
    std::string email = LKL_TRY(arguments.get<std::string>("email"));
    std::string password = LKL_TRY(arguments.get<std::string>("password"));
    // Success means only that the backend accepted the data; no session exists until
    // register_confirm.
    LKL_TRY(register_start(context.state, name, email, password));
    return null_result;
}

// Nothing is kept from register_start, so the e-mail has to come again with the code.
CommandResult register_confirm_command(const CommandContext& context, const Arguments& arguments) {
    std::string email = LKL_TRY(arguments.get<std::string>("email"));
    std::string code = LKL_TRY(arguments.get<std::string>("code"));
    return json::dump_compact(LKL_TRY(register_confirm(context.state, email, code)));
}

CommandResult reset_start_command(const CommandContext& context, const Arguments& arguments) {
    std::string email = LKL_TRY(arguments.get<std::string>("email"));
    LKL_TRY(reset_start(context.state, email));
    return null_result;
}

CommandResult reset_confirm_command(const CommandContext& context, const Arguments& arguments) {
    std::string email = LKL_TRY(arguments.get<std::string>("email"));
    std::string code = LKL_TRY(arguments.get<std::string>("code"));
    std::string password = LKL_TRY(arguments.get<std::string>("password"));
    // The reset does not sign the player in; that takes a separate login with the new password.
    LKL_TRY(reset_confirm(context.state, email, code, password));
    return null_result;
}

// This command has no error result: logout returns nothing, even when the backend could not be
// told.
CommandResult logout_command(const CommandContext& context, const Arguments&) {
    logout(context.state);
    return null_result;
}

CommandResult account_command(const CommandContext& context, const Arguments&) {
    // There are three outcomes: an account, null for signed out, and an error for a failed read. A
    // caller must not take the error for signed out, since the session may still be stored.
    std::optional<Account> signed_in = LKL_TRY(account(context.state));
    return signed_in ? json::dump_compact(*signed_in) : null_result;
}

CommandResult backend_config_command(const CommandContext& context, const Arguments&) {
    return json::dump_compact(LKL_TRY(backend_config(context.state)));
}

CommandResult server_status_command(const CommandContext& context, const Arguments&) {
    // There is no LKL_TRY here: whatever server_status returns is written out as the answer.
    return json::dump_compact(server_status(context.state));
}

CommandResult player_skin_command(const CommandContext& context, const Arguments& arguments) {
    std::string name = LKL_TRY(arguments.get<std::string>("name"));
    // No skin text is a normal answer, null, and not an error.
    return text_or_null(player_skin(context.state, name));
}

CommandResult set_skin_command(const CommandContext& context, const Arguments& arguments) {
    Skin skin;
    skin.png = LKL_TRY(arguments.get<std::string>("png"));
    skin.slim = LKL_TRY(arguments.get<bool>("slim"));
    return json::dump_compact(LKL_TRY(set_skin(context.state, skin)));
}

CommandResult clear_skin_command(const CommandContext& context, const Arguments&) {
    return json::dump_compact(LKL_TRY(clear_skin(context.state)));
}

CommandResult packs_command(const CommandContext& context, const Arguments&) {
    return json::dump_compact(LKL_TRY(packs(context.state)));
}

}  // namespace

// The names are what callers ask for, so changing one breaks them although the code still
// compiles. An argument error shows up when a command runs, not here.
void register_backend_commands(app::Dispatcher& dispatcher) {
    using app::CommandKind;
    dispatcher.add("login", CommandKind::asynchronous, login_command);
    dispatcher.add("register_start", CommandKind::asynchronous, register_start_command);
    dispatcher.add("register_confirm", CommandKind::asynchronous, register_confirm_command);
    dispatcher.add("reset_start", CommandKind::asynchronous, reset_start_command);
    dispatcher.add("reset_confirm", CommandKind::asynchronous, reset_confirm_command);
    // Asynchronous like the rest, because logout waits for the backend's answer before it clears
    // the session.
    dispatcher.add("logout", CommandKind::asynchronous, logout_command);
    dispatcher.add("account", CommandKind::asynchronous, account_command);
    dispatcher.add("backend_config", CommandKind::asynchronous, backend_config_command);
    dispatcher.add("server_status", CommandKind::asynchronous, server_status_command);
    dispatcher.add("player_skin", CommandKind::asynchronous, player_skin_command);
    dispatcher.add("set_skin", CommandKind::asynchronous, set_skin_command);
    dispatcher.add("clear_skin", CommandKind::asynchronous, clear_skin_command);
    dispatcher.add("packs", CommandKind::asynchronous, packs_command);
}

}  // namespace lkl::api
