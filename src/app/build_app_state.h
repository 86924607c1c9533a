#pragma once

#include <memory>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "core/result.h"

namespace lkl::app {

// Data directory, settings, the session stored for the configured backend,
// both HTTP clients. What killed saves left of settings.json and session.json
// (their temporary files, beside where a link there ends) is removed first;
// the records themselves, and whatever else stands at their names, stay. Fails only without a data
// directory (io "no data directory") or when an HTTP client cannot be built
// (internal "http client").
Result<std::shared_ptr<AppState>> build_app_state(Services services = {});

// The set-up hook's part that makes the state: builds it and hands it to the
// dispatcher, so commands are served from then on; gives it too, for what
// else serves from it (the lkl: pictures). The shell treats a failure as
// fatal.
Result<std::shared_ptr<AppState>> install_app_state(Dispatcher& dispatcher, Services services = {});

}  // namespace lkl::app
