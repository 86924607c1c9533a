#include "google/redirect.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "core/text.h"
#include "google/http_reply.h"

namespace lkl::google {

namespace {

using Clock = std::chrono::steady_clock;

// One read of at most this many bytes is the whole request.
constexpr std::size_t request_limit = 8192;

Error timed_out() {
    return new_error("google_cancelled", "timed out");
}

// The white-space separated token at `index`, with white space as Unicode
// defines it. The text is valid UTF-8.
std::optional<std::string_view> token_at(std::string_view text, std::size_t index) {
    std::size_t start = std::string_view::npos;
    std::size_t found = 0;
    for (std::size_t i = 0; i <= text.size();) {
        std::size_t length = i < text.size() ? utf8_sequence_length(text.substr(i)) : 0;
        bool space = i == text.size() ||
                     (length > 0 && trim_unicode_whitespace(text.substr(i, length)).empty());
        if (!space && start == std::string_view::npos) {
            start = i;
        } else if (space && start != std::string_view::npos) {
            if (found++ == index)
                return text.substr(start, i - start);
            start = std::string_view::npos;
        }
        i += length > 0 ? length : 1;
    }
    return std::nullopt;
}

enum class Readiness { ready, timed_out, failed };

// Waits until the descriptor can be read or the deadline passes; a signal
// does not cut the wait short.
Readiness wait_readable(int fd, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Readiness::timed_out;
        pollfd entry{fd, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready > 0)
            return Readiness::ready;
        if (ready < 0 && errno != EINTR)
            return Readiness::failed;
    }
}

// Errors that belong to the one connection being accepted, not to the
// listener: the next connection may well be fine. The network errors are
// those accept(2) says a TCP listener should treat like EAGAIN; EPERM is a
// firewall refusing that one connection.
bool concerns_one_connection(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

Result<Socket> accept_next(const Socket& listener, Clock::time_point deadline) {
    for (;;) {
        switch (wait_readable(listener.fd(), deadline)) {
            case Readiness::timed_out:
                return timed_out();
            case Readiness::failed:
                return error_from_errno();
            case Readiness::ready:
                break;
        }
        int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return Socket(fd);
        if (!concerns_one_connection(errno))
            return error_from_errno();
    }
}

// The one read of a connection; a failed read is an empty request. None when
// the deadline passes first.
std::optional<std::string> read_request(const Socket& connection, Clock::time_point deadline) {
    switch (wait_readable(connection.fd(), deadline)) {
        case Readiness::timed_out:
            return std::nullopt;
        case Readiness::failed:
            return std::string();
        case Readiness::ready:
            break;
    }
    std::string buffer(request_limit, '\0');
    ssize_t received;
    do {
        received = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
    } while (received < 0 && errno == EINTR);
    buffer.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
    return buffer;
}

}  // namespace

std::string request_line(std::string_view request) {
    std::string text = utf8_lossy(request);
    if (std::size_t end = text.find('\n'); end != std::string::npos) {
        text.resize(end);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    return text;
}

std::optional<std::string> query_param(std::string_view line, std::string_view key) {
    auto target = token_at(line, 1);
    if (!target)
        return std::nullopt;
    std::size_t question = target->find('?');
    if (question == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target->substr(question + 1);
    for (;;) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (std::size_t eq = piece.find('='); eq != std::string_view::npos) {
            if (piece.substr(0, eq) == key)
                return percent_decode(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos)
            return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

Result<std::string> wait_for_redirect(Listener listener, std::string_view state,
                                      Clock::time_point deadline) {
    for (;;) {
        Socket connection = LKL_TRY(accept_next(listener.socket, deadline));
        std::optional<std::string> request = read_request(connection, deadline);
        if (!request)
            return timed_out();
        std::string line = request_line(*request);

        // Only the browser that was sent off with this state may end the
        // wait: any other page could otherwise cancel the sign-in, or slip in
        // a code of its own, just by loading a loopback address.
        std::optional<std::string> given_state = query_param(line, "state");
        bool ours = given_state && *given_state == state;
        if (ours && query_param(line, "error")) {
            send_http_response(std::move(connection), status_ok, result_page());
            return new_error("google_cancelled", "");
        }
        std::optional<std::string> code = query_param(line, "code");
        if (!ours || !code) {
            send_http_response(std::move(connection), status_not_found, "");
            continue;
        }
        send_http_response(std::move(connection), status_ok, result_page());
        return std::move(*code);
    }
}

}  // namespace lkl::google
