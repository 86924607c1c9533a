#pragma once

#include <string_view>

#include "google/socket.h"

namespace lkl::google {

inline constexpr std::string_view status_ok = "200 OK";
inline constexpr std::string_view status_not_found = "404 Not Found";

// What the browser shows once it has come back: the sign-in step is over and
// the player can return to the launcher.
std::string_view result_page();

// Writes one whole HTTP/1.1 answer with a UTF-8 HTML body, shuts down the
// sending side and closes the connection. Failures are ignored: a tab closed
// early loses nothing, and writing to it never raises SIGPIPE.
void send_http_response(Socket connection, std::string_view status, std::string_view body);

}  // namespace lkl::google
