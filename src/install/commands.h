#pragma once

#include "app/dispatcher.h"

namespace lkl::install {

// java_info, asynchronous: a probe may take seconds.
void register_install_commands(app::Dispatcher& dispatcher);

}  // namespace lkl::install
