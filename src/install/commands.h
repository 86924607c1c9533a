#pragma once

#include "app/dispatcher.h"
#include "install/play.h"

namespace lkl::install {

// java_info and play, both asynchronous: a probe may take seconds, and play
// runs a whole installation. Tests hand play their own dependencies.
void register_install_commands(app::Dispatcher& dispatcher, PlayDeps play_deps = {});

}  // namespace lkl::install
