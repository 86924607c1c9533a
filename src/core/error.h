#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json_fwd.hpp>

#include "core/error_code.h"

namespace lkl {

// The one failure value that reaches the page. Its code is one of the
// launcher's own (new_error) or a text the backend sent (from_backend), never
// anything else: the page has a text for each of the launcher's codes, and
// any other code reaches the player bare. `backend` is true only for errors
// the backend itself reported and for the missing stored session.
class Error {
  public:
    // What the backend reported, its code as it came.
    static Error from_backend(std::string code, std::string message);

    const std::string& code() const { return code_; }
    bool backend() const { return backend_; }
    // Whether the code is that one of the launcher's (or the backend's same
    // text, which `backend` tells apart).
    bool is(ErrorCode expected) const { return code_ == expected.text(); }

    bool operator==(const Error&) const = default;

    // Free text: callers may add what they know to it.
    std::string message;

  private:
    friend Error new_error(ErrorCode code, std::string message);
    Error(std::string code, std::string text, bool backend);

    std::string code_;
    bool backend_;
};

Error new_error(ErrorCode code, std::string message = {});

// errno value -> {"io", "<strerror text> (os error N)"}.
Error error_from_io(int errno_value);
Error error_from_io(const std::error_code& code);
// The current errno.
Error error_from_errno();

// {"backend":…,"code":…,"message":…}, the order the page has always received;
// json::dump_compact gives its text. The keys are written out in error.cpp:
// the key lists of core/json_read.h sit above this header.
void to_json(nlohmann::ordered_json& out, const Error& error);

// "io: no data directory"
std::string display_error(const Error& error);
// Error { code: "io", message: "no data directory", backend: false }
std::string debug_error(const Error& error);

}  // namespace lkl
