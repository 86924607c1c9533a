/*
 * Asks the backend for its options and for the state of its game servers. The options keep their
 * error for the caller, while the server list turns any failure into an empty list.
 */
#include "api/status.h"

#include "api/backend.h"
#include "http/bounded_body.h"

namespace lkl::api {

Result<BackendConfig> backend_config(app::AppState& state) {
    return fetch_config(backend_base_url(state));
}

std::vector<ServerStatus> server_status(app::AppState& state) {
    ApiHandle api = backend_base_url(state);
    if (!api.client)
        return {};
    http::BoundedBody body;
    http::StreamHandlers handlers;
    // An error status needs no body: the answer is the empty list anyway.
    handlers.on_head = [](const http::ResponseHead& head) {
        return head.status >= 200 && head.status <= 299 ? http::Next::proceed : http::Next::stop;
    };
    // The body is captured by reference and must outlive the stream call.
    handlers.on_chunk = [&body](std::string_view chunk) { return body.add(chunk); };
    auto head = api.client->stream(backend_request(http::Method::get, api.base + "/v1/status"),
                                   std::move(handlers));
    // The status is tested again, so a transfer stopped by on_head gives the empty list whatever
    // stream returns for it.
    if (!head.ok() || head->status < 200 || head->status > 299)
        return {};
    auto statuses = json::parse<std::vector<ServerStatus>>(body.text());
    if (!statuses.ok())
        return {};
    return statuses.release_value();
}

}  // namespace lkl::api
