#include "google/redirect.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <vector>

#include "core/text.h"
#include "google/http_reply.h"

namespace lkl::google {

namespace {

using Clock = std::chrono::steady_clock;

// One read of at most this many bytes is the whole request.
constexpr std::size_t request_limit = 8192;

Error timed_out() {
    return new_error(ErrorCode::google_cancelled, "timed out");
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

// The connection the poll saw coming; none when it vanished meanwhile or its
// accept failed for a reason of its own (the listener is non-blocking).
Result<std::optional<Socket>> accept_one(const Socket& listener) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        return std::optional<Socket>(Socket(fd));
    if (concerns_one_connection(errno))
        return std::optional<Socket>();
    return error_from_errno();
}

// The one read of a connection the poll saw ready; a failed read is an empty
// request. None when it has not spoken after all.
std::optional<std::string> read_request(const Socket& connection) {
    std::string buffer(request_limit, '\0');
    ssize_t received;
    do {
        received = ::recv(connection.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return std::nullopt;
    buffer.resize(received > 0 ? static_cast<std::size_t>(received) : 0);
    return buffer;
}

// Answers one request; gives how the wait ends, or none when it goes on.
std::optional<Result<std::string>> answer(Socket connection, std::string_view request,
                                          std::string_view state) {
    std::string line = request_line(request);

    // Only the browser that was sent off with this state may end the wait:
    // any other page could otherwise cancel the sign-in, or slip in a code of
    // its own, just by loading a loopback address.
    std::optional<std::string> given_state = query_param(line, "state");
    bool ours = given_state && *given_state == state;
    if (ours && query_param(line, "error")) {
        send_http_response(std::move(connection), status_ok, result_page());
        return Result<std::string>(new_error(ErrorCode::google_cancelled, ""));
    }
    std::optional<std::string> code = query_param(line, "code");
    if (!ours || !code) {
        send_http_response(std::move(connection), status_not_found, "");
        return std::nullopt;
    }
    send_http_response(std::move(connection), status_ok, result_page());
    return Result<std::string>(std::move(*code));
}

// An accepted connection that has not spoken yet.
struct Silent {
    Socket socket;
    Clock::time_point closes_at;
};

int poll_timeout(Clock::duration left) {
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<long long>(milliseconds, 0, INT_MAX));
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
                                      Clock::time_point deadline, RedirectLimits limits) {
    // Oldest first. A connection leaves as soon as it has spoken, so every
    // one here is silent.
    std::deque<Silent> silent;
    std::vector<pollfd> polled;
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline)
            return timed_out();
        std::erase_if(silent, [now](const Silent& c) { return c.closes_at <= now; });
        auto wake = deadline;
        polled.assign(1, pollfd{listener.socket.fd(), POLLIN, 0});
        for (const Silent& c : silent) {
            wake = std::min(wake, c.closes_at);
            polled.push_back(pollfd{c.socket.fd(), POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), poll_timeout(wake - now)) < 0) {
            if (errno == EINTR)
                continue;
            return error_from_errno();
        }

        // The connections that spoke, in the order they came; a hang-up or a
        // reset is an empty request too.
        for (std::size_t i = 1; i < polled.size(); ++i) {
            if (polled[i].revents == 0)
                continue;
            Silent& c = silent[i - 1];
            std::optional<std::string> request = read_request(c.socket);
            if (!request)
                continue;
            if (auto outcome = answer(std::move(c.socket), *request, state))
                return std::move(*outcome);
        }
        std::erase_if(silent, [](const Silent& c) { return c.socket.fd() < 0; });

        if (polled[0].revents != 0) {
            std::optional<Socket> accepted = LKL_TRY(accept_one(listener.socket));
            if (accepted) {
                if (!silent.empty() && silent.size() >= limits.connections)
                    silent.pop_front();
                silent.push_back(Silent{std::move(*accepted), Clock::now() + limits.silence});
            }
        }
    }
}

}  // namespace lkl::google
