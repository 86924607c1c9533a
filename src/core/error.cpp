/*
 * Builds the launcher's Error values and turns them into text or JSON. The errno and error_code
 * paths both end in new_error, which fixes the code to an ErrorCode and the backend flag to false;
 * from_backend is the path that sets it to true.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace lkl {

Error::Error(std::string code, std::string text, bool backend)
    : message(std::move(text)), code_(std::move(code)), backend_(backend) {}

Error Error::from_backend(std::string code, std::string message) {
    return Error(std::move(code), std::move(message), true);
}

Error new_error(ErrorCode code, std::string message) {
    return Error(std::string(code.text()), std::move(message), false);
}

Error error_from_io(int errno_value) {
    return new_error(ErrorCode::io, std::string(std::strerror(errno_value)) + " (os error " +
                                        std::to_string(errno_value) + ")");
}

Error error_from_io(const std::error_code& code) {
    // On Linux both categories carry errno numbers, so ENOENT gives "No such file or directory (os
    // error 2)"; another category's number would mean something else to strerror.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return error_from_io(code.value());
    return new_error(ErrorCode::io, code.message());
}

Error error_from_errno() {
    // Call it right after the failing call, since any later library call may change errno.
    return error_from_io(errno);
}

void to_json(nlohmann::ordered_json& out, const Error& error) {
    out = nlohmann::ordered_json{
        {"backend", error.backend()}, {"code", error.code()}, {"message", error.message}};
}

std::string display_error(const Error& error) {
    return error.code() + ": " + error.message;
}

namespace {
std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        // A line break becomes backslash and n, keeping the output on one line.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}
}  // namespace

std::string debug_error(const Error& error) {
    return "Error { code: " + debug_quote(error.code()) +
           ", message: " + debug_quote(error.message) +
           ", backend: " + (error.backend() ? "true" : "false") + " }";
}

}  // namespace lkl
