#include "api/status.h"

#include "api/backend.h"

namespace lkl::api {

Result<BackendConfig> backend_config(app::AppState& state) {
    return fetch_config(backend_base_url(state));
}

std::vector<ServerStatus> server_status(app::AppState& state) {
    ApiHandle api = backend_base_url(state);
    auto answer = send_once(api, backend_request(http::Method::get, api.base + "/v1/status"));
    if (!answer.ok() || answer->status < 200 || answer->status > 299 || !answer->body.ok())
        return {};
    auto statuses = visit_server_status_list(answer->body.value());
    if (!statuses.ok())
        return {};
    return statuses.release_value();
}

}  // namespace lkl::api
