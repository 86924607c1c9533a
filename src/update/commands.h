#pragma once

#include "app/dispatcher.h"

namespace lkl::update {

// check_update and apply_update, both asynchronous and without arguments.
void register_update_commands(app::Dispatcher& dispatcher);

}  // namespace lkl::update
