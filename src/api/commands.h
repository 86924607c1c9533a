#pragma once

#include "app/dispatcher.h"

namespace lkl::api {

// login, register_start, register_confirm, reset_start, reset_confirm, logout,
// account, backend_config, server_status, player_skin, set_skin, clear_skin
// and packs; all asynchronous, each reading its arguments in its own task.
void register_backend_commands(app::Dispatcher& dispatcher);

}  // namespace lkl::api
