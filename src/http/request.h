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

// Where a URL points, as browsers tell sites apart: scheme and host in lower
// case, and the port, the scheme's own when the URL names none.
struct Origin {
    std::string scheme;
    std::string host;
    std::string port;

    bool operator==(const Origin&) const = default;
};

// None for a text that is no absolute URL.
std::optional<Origin> url_origin(std::string_view url);

// A Location resolved against the URL it came from, the way curl resolves the
// redirects it follows; none when it cannot be.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

// A request that sends something of the player's (a body or an Authorization
// header) must never go on to another origin, where it would land with a
// peer the player did not choose: redirects are followed only within its own,
// and from it up to TLS (may_follow).
bool keeps_to_its_origin(const Request& request);

// Whether such a request may follow a redirect from `from` to `to`: within
// the origin, or from http to https on the same host, to the same port or
// from http's default port to https's. The same host under TLS learns
// nothing it was not sent already; from https down to http, or to another
// host or port, what was meant for one peer would reach another.
bool may_follow(const Origin& from, const Origin& to);

// A header name must be an HTTP token; a value must hold no control character
// (CR, LF, NUL, TAB or any other below 0x20, nor DEL), so a value can never end
// a header line early or smuggle another one in.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

}  // namespace lkl::http
