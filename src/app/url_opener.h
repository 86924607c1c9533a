#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace lkl::app {

// Hands a web address to the desktop's browser. Tests replace it; production
// code uses open_url_with_default_handler.
using UrlOpener = std::function<Result<void>(const std::string&)>;

// Starts the desktop's default handler for the URI through GIO and returns
// without waiting for it. The URI reaches the handler as one argument and no
// shell ever sees it; the handler's environment lacks the launcher's secrets.
// No handler, or one that cannot start, is an io error with GIO's text.
Result<void> open_url_with_default_handler(const std::string& uri);

}  // namespace lkl::app
