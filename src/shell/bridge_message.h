#pragma once

// What the page's bridge accepts and how it answers, apart from WebKit, so the
// rules hold without a display to show them.

#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"

namespace lkl::shell {

// Whether an address is of the app origin: the origin itself or a path below it.
bool is_app_uri(std::string_view uri);

// One call of the page's invoke.
struct BridgeCall {
    std::string command;
    std::string args_json;

    bool operator==(const BridgeCall&) const = default;
};

// The call a script message carries, or none when the bridge refuses it: the
// view shows no page or a page of another origin, or the message is not the
// JSON array [token, command, arguments as JSON text] of three strings with
// this run's token. Only the script injected into the main frame of the app
// page knows the token, so no other frame can call in its name.
std::optional<BridgeCall> accept_bridge_message(std::optional<std::string_view> page_uri,
                                                std::string_view message, std::string_view token);

// The text the injected script reads an answer from:
// {"resolved":true|false,"value":<the answer's JSON>}.
std::string reply_envelope(const app::Answer& answer);

// The answer to a command nobody registered: rejected with the dispatcher's
// not-found text.
app::Answer unknown_command_answer(std::string_view command);

}  // namespace lkl::shell
