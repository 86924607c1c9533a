/*
 * Checks and unpacks calls from the page and builds the text of answers. A message passes the
 * origin, shape and token checks in turn before its command and arguments are copied out.
 */
#include "shell/bridge_message.h"

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "shell/context.h"

namespace lkl::shell {

bool is_app_uri(std::string_view uri) {
    return uri == app_origin || (uri.starts_with(app_origin) && uri[app_origin.size()] == '/');
}

std::optional<BridgeCall> accept_bridge_message(std::optional<std::string_view> page_uri,
                                                std::string_view message, std::string_view token) {
    if (!page_uri || !is_app_uri(*page_uri))
        return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which is not an array and is
    // refused below.
    auto parsed = nlohmann::json::parse(message, nullptr, false);
    if (!parsed.is_array() || parsed.size() != 3)
        return std::nullopt;
    for (const auto& part : parsed) {
        if (!part.is_string())
            return std::nullopt;
    }
    if (parsed[0].get<std::string>() != token)
        return std::nullopt;
    return BridgeCall{parsed[1].get<std::string>(), parsed[2].get<std::string>()};
}

std::string reply_envelope(const app::Answer& answer) {
    // The answer's JSON is spliced in unparsed, so it must already be one complete JSON value.
    return std::string("{\"resolved\":") + (answer.resolved ? "true" : "false") +
           ",\"value\":" + answer.json + "}";
}

app::Answer unknown_command_answer(std::string_view command) {
    return app::Answer{false,
                       json::dump_compact(nlohmann::json(app::unknown_command_text(command)))};
}

}  // namespace lkl::shell
