#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lkl::http {

// What went wrong with a request, by the stage it reached. The kinds carry no
// URL and no server text, so an error can go to the page as it is.
enum class HttpErrorKind {
    builder,   // the request could not be formed; nothing was sent
    request,   // no response head arrived: resolve, connect, TLS, send, time-out,
               // or an answer that never became an HTTP response
    body,      // the head arrived but the body could not be read to its end
    decode,    // the body arrived but is not what the caller expected
    redirect,  // a redirect was refused (scheme, too many, unusable Location,
               // another origin for a request that keeps to its own)
    upgrade,   // a protocol upgrade failed
    aborted,   // a handler stopped the transfer; the caller knows why
    internal,  // a handler threw: a fault of the launcher's, `detail` says what
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::request;
    // The final status when a response head had arrived before the failure.
    std::optional<int> status{};
    // The transport's generic text for the failure (never holds the URL); for
    // diagnosis only, it is not part of error_from_http's message.
    std::string detail{};

    bool operator==(const HttpError&) const = default;
};

// "builder error", "error sending request", "request or response body error",
// "error decoding response body", "error following redirect",
// "error upgrading connection". An aborted transfer reads as the stage it was
// stopped in: sending before a head arrived, the body after. A handler that
// threw reads as "internal error".
std::string_view http_error_text(const HttpError& error);

// {code "network", message http_error_text, backend false}; for a handler
// that threw, {"internal", detail}: what a command that throws gives.
Error error_from_http(const HttpError& error);

}  // namespace lkl::http
