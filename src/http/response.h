#pragma once

#include <string>

#include "http/headers.h"

namespace lkl::http {

// Status and headers of the final answer (after redirects). `reason` is the
// standard phrase for `status` (reason_phrase), never the server's text.
struct ResponseHead {
    int status = 0;
    std::string reason{};
    Headers headers{};
};

struct Response {
    int status = 0;
    std::string reason{};
    Headers headers{};
    std::string body{};

    bool success() const { return status >= 200 && status <= 299; }
};

}  // namespace lkl::http
