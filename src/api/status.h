#pragma once

#include <vector>

#include "api/records.h"
#include "core/result.h"

namespace lkl::app {
class AppState;
}

namespace lkl::api {

// The configured backend's options; every request Error passes on unchanged.
Result<BackendConfig> backend_config(app::AppState& state);

// The game servers' state in the backend's order. Never fails: every problem
// (no answer, an error status, a body that is not a list of statuses) gives
// the empty list, as does a backend without servers.
std::vector<ServerStatus> server_status(app::AppState& state);

}  // namespace lkl::api
