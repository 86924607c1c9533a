#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "http/config.h"
#include "http/headers.h"
#include "http/http_error.h"

namespace lkl::http {

enum class Method { get, post, put, del, head };

std::string_view method_name(Method method);

struct Body {
    std::string content_type{};  // empty sends no Content-Type
    std::string bytes{};
};

struct Request {
    Method method = Method::get;
    std::string url{};
    Headers headers{};
    std::optional<Body> body{};
    // Per-request replacements for the client's limits.
    std::optional<Duration> total_timeout{};
    std::optional<Duration> read_idle_timeout{};
    // The most body bytes handed to a handler at once; none keeps the
    // transport's default (16 KiB). Larger pieces cost fewer calls per megabyte.
    std::optional<std::size_t> receive_buffer{};
};

// An absolute http or https URL in the form the transport sends: spaces, quotes
// and non-ASCII bytes after the authority are percent-encoded, the way browsers
// do it; everything else must already be valid. Anything else is a builder error.
Result<std::string, HttpError> normalize_url(std::string_view url);

// A header name must be an HTTP token; a value must hold no control character
// (CR, LF, NUL, TAB or any other below 0x20, nor DEL), so a value can never end
// a header line early or smuggle another one in.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace lkl::http
