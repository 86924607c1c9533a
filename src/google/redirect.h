#pragma once

// The browser's way back: Google sends it to the loopback listener with the
// authorization code (or an error) and the state in the query of a GET.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "google/socket.h"

namespace lkl::google {

// The request's first line: the bytes up to the first line feed, without it
// and without a carriage return right before it, invalid UTF-8 replaced.
std::string request_line(std::string_view request);

// The value of `key` in the query of the line's request target (its second
// white-space token), percent-decoded with "+" as a space. Pieces without "="
// are skipped; keys are compared undecoded and the first match wins.
std::optional<std::string> query_param(std::string_view line, std::string_view key);

// How much a wait holds for connections that do not speak. A browser opens
// spare connections to an address it is about to load and may leave them
// silent; each costs only its socket, and these bounds keep their number and
// their life short.
struct RedirectLimits {
    // Open at once; the oldest silent one is closed to make room.
    std::size_t connections = 16;
    // A connection that has said nothing for this long is closed.
    std::chrono::milliseconds silence = std::chrono::seconds(10);
};

// Serves every connection of the listener side by side, one poll over the
// listener and all open connections, until one carries the expected state
// with a code (the result) or with an error parameter ({"google_cancelled",
// ""}); both get the result page. Each connection is read once, at most 8192
// bytes, when it speaks; everything else (another state, no code, a favicon
// request, a connection that sends nothing and closes) gets an empty 404 and
// the wait goes on. A connection that stays silent holds nothing but its own
// socket: it is closed after `limits.silence`, or when `limits.connections`
// are open and another one comes, and never keeps the others from being
// answered. At the deadline the wait ends ({"google_cancelled", "timed
// out"}). An accept that fails for that one connection is passed over; a
// failure of the listener itself is "io". The listener and every connection
// still open are closed when the wait ends, however it ends.
Result<std::string> wait_for_redirect(Listener listener, std::string_view state,
                                      std::chrono::steady_clock::time_point deadline,
                                      RedirectLimits limits = {});

}  // namespace lkl::google
