/*
 * Plays the browser's part in a loopback sign-in over blocking sockets. The opener records the
 * address it is given, takes the redirect port and the state from it, and starts a thread that
 * requests the way back from that port and stores the answer. Addresses, answers and threads are
 * guarded by one mutex, as the threads write while a test may read. An answer appears only when
 * its thread is through, so join() comes before a look at the answers.
 */
#include "browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/text.h"

namespace lkl::google::testing {

namespace {

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, and refuses_connections() reads the reason for the failed
        // connect from it.
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL a peer that has closed gives an error here, where a SIGPIPE would end
        // the test process. What is left unsent is dropped without a word.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::uint16_t redirect_port(std::string_view url) {
    std::string redirect = percent_decode(url_param(url, "redirect_uri"));
    std::string_view prefix = "http://127.0.0.1:";
    if (!redirect.starts_with(prefix))
        return 0;
    return static_cast<std::uint16_t>(std::stoi(redirect.substr(prefix.size())));
}

}  // namespace

std::optional<std::string> visit(std::uint16_t port, std::string_view request, bool finish_sending,
                                 std::string_view late) {
    int fd = connect_to(port);
    if (fd < 0)
        return std::nullopt;
    send_all(fd, request);
    if (finish_sending)
        ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    send_all(fd, late);
    ::close(fd);
    return answer;
}

HeldConnection::HeldConnection(std::uint16_t port) : fd_(connect_to(port)) {}

HeldConnection::~HeldConnection() {
    if (fd_ >= 0)
        ::close(fd_);
}

void HeldConnection::say(std::string_view request) {
    send_all(fd_, request);
}

bool HeldConnection::untouched() const {
    // Data, end of stream and errors all make poll() return nonzero; the zero timeout makes this a
    // look, not a wait.
    pollfd entry{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&entry, 1, 0) == 0;
}

std::string HeldConnection::answer_when_closed() {
    std::string answer;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return answer;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
}

bool refuses_connections(std::uint16_t port) {
    int fd = connect_to(port);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ECONNREFUSED;
}

std::string browser_request(std::string_view target) {
    return "GET " + std::string(target) +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0\r\n"
           "Accept: text/html\r\nConnection: keep-alive\r\n\r\n";
}

std::string url_param(std::string_view url, std::string_view key) {
    // The lead ties the key to the start of a parameter: "state" is found in "?a=1&state=xy" but
    // not in "&mystate=xy".
    for (std::string_view lead : {"?", "&"}) {
        std::string needle = std::string(lead) + std::string(key) + "=";
        if (std::size_t at = url.find(needle); at != std::string_view::npos) {
            std::string_view rest = url.substr(at + needle.size());
            return std::string(rest.substr(0, rest.find('&')));
        }
    }
    return {};
}

app::UrlOpener FakeBrowser::opener() {
    return [this](const std::string& url) -> Result<void> {
        std::lock_guard lock(mutex_);
        urls_.push_back(url);
        // The address is recorded before this, so a failed opening still counts in urls().
        if (failure)
            return new_error(ErrorCode::io, *failure);
        if (comes_back == Return::never)
            return {};

        std::string state = url_param(url, "state");
        std::uint16_t port = redirect_port(url);
        std::string query =
            comes_back == Return::denied ? "error=access_denied&state={state}" : code_query;
        // The placeholder is seven characters long; a query without it gets the state appended.
        if (std::size_t at = query.find("{state}"); at != std::string::npos)
            query.replace(at, 7, state);
        else
            query += "&state=" + state;
        // The count of spares is copied now, under the lock, so a later change by the test does
        // not reach this thread. The spares close when the lambda ends, after the answer is
        // stored.
        threads_.emplace_back([this, port, query, spares = spare_connections] {
            std::vector<std::unique_ptr<HeldConnection>> spare;
            for (std::size_t i = 0; i < spares; ++i)
                spare.push_back(std::make_unique<HeldConnection>(port));
            auto answer = visit(port, browser_request("/?" + query), false);
            std::lock_guard lock(mutex_);
            answers_.push_back(answer.value_or("(no connection)"));
        });
        return {};
    };
}

void FakeBrowser::join() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out under the lock but joined without it: each needs the mutex to
        // store its answer, and joining while holding it would deadlock.
        threads.swap(threads_);
    }
    for (std::thread& thread : threads)
        thread.join();
}

std::vector<std::string> FakeBrowser::urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
}

std::vector<std::string> FakeBrowser::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::uint16_t FakeBrowser::last_port() const {
    std::lock_guard lock(mutex_);
    return urls_.empty() ? 0 : redirect_port(urls_.back());
}

}  // namespace lkl::google::testing
