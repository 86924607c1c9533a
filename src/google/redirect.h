#pragma once

// The browser's way back: Google sends it to the loopback listener with the
// authorization code (or an error) and the state in the query of a GET.

#include <chrono>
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

// Serves the listener's connections one at a time, one read each, until one
// carries the expected state with a code (the result) or with an error
// parameter ({"google_cancelled", ""}); both get the result page. Everything
// else (another state, no code, a favicon request, a connection that sends
// nothing) gets an empty 404 and the wait goes on. Accepting and reading both
// stop at the deadline ({"google_cancelled", "timed out"}), so a connection
// that stays silent cannot stretch it. A failure of the listener itself is
// "io". The listener is closed when the wait ends, however it ends.
Result<std::string> wait_for_redirect(Listener listener, std::string_view state,
                                      std::chrono::steady_clock::time_point deadline);

}  // namespace lkl::google
