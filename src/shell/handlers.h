#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "app/lkl_scheme.h"

namespace lkl::shell {

// What the program plugs into the shell.

// Every call of the page's invoke: false when nobody knows the name, and the
// shell then rejects the call with its own not-found text.
using CommandHandler =
    std::function<bool(const std::string& name, std::string args_json, app::Responder responder)>;
// One lkl: request path, answered on a thread of its own.
using PictureHandler = std::function<app::LocalFileResponse(std::string_view path)>;

}  // namespace lkl::shell
