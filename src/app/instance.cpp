#include "app/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "app/data_dir.h"
#include "core/fence.h"

namespace lkl::app {

namespace {

using Clock = std::chrono::steady_clock;
using Claimed = std::variant<DataDirClaim, HeldElsewhere>;
using namespace std::chrono_literals;

constexpr const char* lock_name = "launcher.lock";
constexpr const char* socket_name = "launcher.sock";
// The one request there is, and its answer.
constexpr std::string_view request = "show\n";
constexpr std::string_view answer = "ok\n";
// How long a connection may take to send its request before the holder
// turns to the next one.
constexpr auto request_wait = 2s;

// The socket's address through the data directory's descriptor: the
// directory's own path may be longer than an address holds (108 bytes), and
// this way it names the directory that was locked whatever its path says now.
sockaddr_un socket_address(int folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder,
                  socket_name);
    return address;
}

// Whether the other end of a connection is a process of this user: only
// such a launcher is asked, and only such a one is answered.
bool peer_is_this_user(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

// Reads up to a line end, the end of the stream or the deadline, whichever
// comes first; at most `limit` bytes.
std::string read_line(int connection, Clock::time_point deadline, std::size_t limit) {
    std::string text;
    while (text.size() < limit && (text.empty() || text.back() != '\n')) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            break;
        pollfd wait{connection, POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[16];
        ssize_t got = ::recv(connection, buffer, std::min(sizeof buffer, limit - text.size()), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

bool send_text(int connection, std::string_view text) {
    return ::send(connection, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
}

enum class Asked {
    answered,
    // Nobody listens, or the holder closed the connection unanswered: it may
    // be restarting or ending, so the lock is worth another try.
    nobody,
    // A listener of another user, or one that stays silent.
    unreachable,
};

Asked ask_holder(int folder, Clock::time_point deadline) {
    UniqueFd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection)
        return Asked::unreachable;
    sockaddr_un address = socket_address(folder);
    // A local connect never waits: it is made, or refused at once.
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
        0)
        return Asked::nobody;
    if (!peer_is_this_user(connection.get()))
        return Asked::unreachable;
    if (!send_text(connection.get(), request))
        return Asked::nobody;
    std::string reply = read_line(connection.get(), deadline, answer.size());
    if (reply == answer)
        return Asked::answered;
    return Clock::now() < deadline ? Asked::nobody : Asked::unreachable;
}

Result<UniqueFd> listen_in(int folder) {
    // A socket left by a launcher that was killed stays behind; whoever holds
    // the lock may remove it.
    if (::unlinkat(folder, socket_name, 0) != 0 && errno != ENOENT)
        return error_from_errno();
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener)
        return error_from_errno();
    sockaddr_un address = socket_address(folder);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0)
        return error_from_errno();
    return listener;
}

void answer_requests(UniqueFd listener, const std::function<void()>& bring_forward) {
    while (true) {
        UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors or memory for a moment: the listener itself
            // is still good.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(100ms);
                continue;
            }
            return;
        }
        if (!peer_is_this_user(connection.get()))
            continue;
        if (read_line(connection.get(), Clock::now() + request_wait, request.size()) != request)
            continue;
        // No answer for a window that was not brought forward: the second
        // launcher then says that another one uses the data directory.
        if (!fenced("bringing the window forward", false, [&] {
                bring_forward();
                return true;
            }))
            continue;
        send_text(connection.get(), answer);
    }
}

}  // namespace

DataDirClaim::DataDirClaim(UniqueFd lock, UniqueFd listener)
    : lock_(std::move(lock)), listener_(std::move(listener)) {}

Result<void> DataDirClaim::serve(std::function<void()> bring_forward) && {
    // Open until the process ends, when the system lets go of the lock.
    (void)lock_.release();
    try {
        std::thread([listener = std::move(listener_),
                     bring_forward = std::move(bring_forward)]() mutable {
            fenced("the data directory's requests",
                   [&] { answer_requests(std::move(listener), bring_forward); });
        }).detach();
    } catch (const std::system_error&) {
        return new_error(ErrorCode::internal, "cannot start the thread of the data directory");
    }
    return {};
}

Result<std::variant<DataDirClaim, HeldElsewhere>> claim_data_dir(
    const std::filesystem::path& data_dir, std::chrono::milliseconds patience) {
    LKL_TRY(ensure_data_dir(data_dir));
    UniqueFd folder(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return error_from_errno();
    // Close-on-exec: a child that kept it (the game outlives the launcher)
    // would hold the lock after the launcher has gone.
    UniqueFd lock(::openat(folder.get(), lock_name,
                           O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
    if (!lock)
        return error_from_errno();

    const Clock::time_point deadline = Clock::now() + patience;
    while (true) {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            UniqueFd listener = LKL_TRY(listen_in(folder.get()));
            return Claimed(DataDirClaim(std::move(lock), std::move(listener)));
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return error_from_errno();
        switch (ask_holder(folder.get(), deadline)) {
            case Asked::answered:
                return Claimed(HeldElsewhere::brought_forward);
            case Asked::unreachable:
                return Claimed(HeldElsewhere::unreachable);
            case Asked::nobody:
                break;
        }
        if (Clock::now() >= deadline)
            return Claimed(HeldElsewhere::unreachable);
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace lkl::app
