#pragma once

#include "app/dispatcher.h"
#include "google/google_login.h"

namespace lkl::google {

// google_login {name: optional text}, asynchronous.
void register_google_commands(app::Dispatcher& dispatcher, GoogleOptions options = {});

}  // namespace lkl::google
