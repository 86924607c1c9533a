#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/lkl_scheme.h"

namespace lkl::shell {

// What the program plugs into the shell for lkl: requests: one request path,
// answered on a thread of its own.
using PictureHandler = std::function<app::LocalFileResponse(std::string_view path)>;

}  // namespace lkl::shell
