#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

#include "core/error_code.h"

namespace lkl {

// The one failure value that reaches the page. `backend` is true only for errors
// the backend itself reported and for the missing stored session.
struct Error {
    std::string code;
    std::string message;
    bool backend = false;

    bool operator==(const Error&) const = default;
    // Whether the code is that one of the launcher's (or the backend's same
    // text, which `backend` tells apart).
    bool is(ErrorCode expected) const { return code == expected.text(); }
};

Error new_error(ErrorCode code, std::string message = {});

// errno value -> {"io", "<strerror text> (os error N)"}.
Error error_from_io(int errno_value);
Error error_from_io(const std::error_code& code);
// The current errno.
Error error_from_errno();

// {"backend":…,"code":…,"message":…}: nlohmann::json keeps object keys sorted,
// which is the order the page has always received.
nlohmann::json serialize_error(const Error& error);
std::string error_json_text(const Error& error);

// "io: no data directory"
std::string display_error(const Error& error);
// Error { code: "io", message: "no data directory", backend: false }
std::string debug_error(const Error& error);

}  // namespace lkl
