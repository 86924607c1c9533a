/*
 * Builds the whole HTTP answer as one string and sends it in a loop until it is out or the
 * connection fails.
 */
#include "google/http_reply.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace lkl::google {

std::string_view result_page() {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Larkspire</title></head>"
           "<body style=\"font-family:sans-serif;background:#191113;color:#efdfe2;display:grid;"
           "place-items:center;height:100vh;margin:0\">"
           "<h2>Готово. Вернитесь в лаунчер.</h2></body></html>";
}

void send_http_response(Socket connection, std::string_view status, std::string_view body) {
    std::string reply = "HTTP/1.1 ";
    reply += status;
    reply += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    // The length counts bytes, not characters: each Cyrillic letter of the result page counts as
    // two.
    reply += std::to_string(body.size());
    reply += "\r\nConnection: close\r\n\r\n";
    reply += body;

    std::string_view rest = reply;
    while (!rest.empty()) {
        ssize_t sent = ::send(connection.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            break;
        // A send may take only part of the data: after 100 of 300 bytes, the next turn offers the
        // remaining 200.
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    ::shutdown(connection.fd(), SHUT_WR);
}

}  // namespace lkl::google
