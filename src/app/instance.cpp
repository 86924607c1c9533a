#include "app/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/data_dir.h"
#include "core/fence.h"
#include "core/own_file.h"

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
// closes it.
constexpr auto request_wait = 2s;
// Connections that have not spoken yet, held at once; past it the oldest is
// closed to make room, so a crowd of silent ones costs a few descriptors.
constexpr std::size_t most_pending = 32;

// A name in the data directory through the directory's descriptor: the
// directory's own path may be longer than a socket's address holds (108
// bytes), and this way both names lie in the directory that was opened,
// whatever its path says now.
std::string in_folder(int folder, const char* name) {
    return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

sockaddr_un socket_address(int folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    in_folder(folder, socket_name).copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// Nothing the launcher keeps is a folder: an empty one at one of its names
// holds nothing of anyone's and goes; one with something in it stays, and the
// name then cannot be used.
void remove_empty_folder(int folder, const char* name) {
    struct stat info {};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
        (void)::unlinkat(folder, name, AT_REMOVEDIR);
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

// Close-on-exec, as every own file is: a child that kept it (the game
// outlives the launcher) would hold the lock after the launcher has gone.
// Open for writing, though nothing is written: over NFS an exclusive lock
// needs it.
Result<OwnFile> open_lock(int folder) {
    remove_empty_folder(folder, lock_name);
    return open_own_file(in_folder(folder, lock_name), O_RDWR | O_CREAT, 0600);
}

// A lock file that has gained a second name (a backup made of hard links) is
// still the file a running launcher holds: clearing its name as a stranger's
// would let this launcher lock a new file beside that one. So such a file is
// tried first, and only a file nobody holds has its name cleared.
bool held_under_two_names(int folder) {
    UniqueFd file(::openat(folder, lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2)
        return false;
    return ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

Result<UniqueFd> listen_in(int folder) {
    // A socket left by a launcher that was killed stays behind, as may
    // anything else at its name; whoever holds the lock may clear it.
    remove_empty_folder(folder, socket_name);
    if (::unlinkat(folder, socket_name, 0) != 0 && errno != ENOENT)
        return error_from_errno();
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener)
        return error_from_errno();
    sockaddr_un address = socket_address(folder);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0)
        return error_from_errno();
    return listener;
}

// A later launcher's connection that has not sent its whole request yet.
struct Pending {
    UniqueFd connection;
    Clock::time_point deadline;
    std::string received;
};

enum class Heard { more_to_come, request, nothing };

// What a connection that poll woke has sent so far.
Heard hear(Pending& pending) {
    char buffer[16];
    ssize_t got = ::recv(pending.connection.get(), buffer,
                         std::min(sizeof buffer, request.size() - pending.received.size()), 0);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? Heard::more_to_come : Heard::nothing;
    if (got == 0)
        return Heard::nothing;
    pending.received.append(buffer, static_cast<std::size_t>(got));
    if (pending.received == request)
        return Heard::request;
    return request.starts_with(pending.received) ? Heard::more_to_come : Heard::nothing;
}

// Takes every connection waiting on the listener; the listener's own failure
// when it has one.
Result<void> accept_all(int listener, std::vector<Pending>& pending) {
    while (true) {
        UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
            switch (errno) {
                case EAGAIN:
                    return {};
                // One connection that went wrong on its way in.
                case EINTR:
                case ECONNABORTED:
                case EPROTO:
                    continue;
                // Out of descriptors or memory for a moment: the listener
                // itself is still good, and poll wakes for it again.
                case EMFILE:
                case ENFILE:
                case ENOBUFS:
                case ENOMEM:
                    std::this_thread::sleep_for(100ms);
                    return {};
                default:
                    return error_from_errno();
            }
        }
        if (!peer_is_this_user(connection.get()))
            continue;
        if (pending.size() >= most_pending)
            pending.erase(pending.begin());
        pending.push_back(Pending{std::move(connection), Clock::now() + request_wait, {}});
    }
}

// A listener that poll finds hung up or failed takes no connection again.
Error listener_fault(int listener) {
    int fault = 0;
    socklen_t size = sizeof fault;
    if (::getsockopt(listener, SOL_SOCKET, SO_ERROR, &fault, &size) != 0)
        fault = errno;
    return error_from_io(fault != 0 ? fault : EPIPE);
}

// Hears out the connections that poll found ready and answers each request;
// keeps those that have not said everything yet.
void serve_ready(std::vector<Pending>& pending, const std::vector<pollfd>& waits,
                 const std::function<void()>& bring_forward) {
    std::vector<Pending> still;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Heard heard = waits[i + 1].revents == 0 ? Heard::more_to_come : hear(pending[i]);
        if (heard == Heard::more_to_come) {
            still.push_back(std::move(pending[i]));
            continue;
        }
        // No answer for a window that was not brought forward: the second
        // launcher then says that another one uses the data directory.
        if (heard == Heard::request && fenced("bringing the window forward", false, [&] {
                bring_forward();
                return true;
            }))
            send_text(pending[i].connection.get(), answer);
    }
    pending = std::move(still);
}

// Serves the listener and every connection in one poll, each connection with
// a deadline of its own, until the listener fails; gives why.
Error answer_requests(int listener, const std::function<void()>& bring_forward) {
    std::vector<Pending> pending;
    std::vector<pollfd> waits;
    while (true) {
        const Clock::time_point now = Clock::now();
        std::erase_if(pending, [&](const Pending& p) { return p.deadline <= now; });
        waits.assign(1, pollfd{listener, POLLIN, 0});
        for (const Pending& p : pending)
            waits.push_back(pollfd{p.connection.get(), POLLIN, 0});
        int timeout = -1;
        if (!pending.empty()) {
            // The oldest connection's deadline comes first.
            auto left =
                std::chrono::ceil<std::chrono::milliseconds>(pending.front().deadline - now);
            timeout = static_cast<int>(std::max(left, 0ms).count());
        }
        if (::poll(waits.data(), waits.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return error_from_errno();
        }
        serve_ready(pending, waits, bring_forward);
        const short listened = waits[0].revents;
        if (listened == 0)
            continue;
        if (auto accepted = accept_all(listener, pending); !accepted.ok())
            return accepted.error();
        if ((listened & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return listener_fault(listener);
    }
}

}  // namespace

DataDirClaim::DataDirClaim(UniqueFd lock, Result<UniqueFd> listener)
    : lock_(std::move(lock)), listener_(std::move(listener)) {}

Result<void> DataDirClaim::serve(std::function<void()> bring_forward) && {
    // Open until the process ends, when the system lets go of the lock.
    (void)lock_.release();
    if (!listener_.ok())
        return new_error(ErrorCode::io, "launchers started later cannot reach this one: " +
                                            listener_.error().message);
    try {
        std::thread([listener = listener_.release_value(),
                     bring_forward = std::move(bring_forward)] {
            fenced("the data directory's listener", [&] {
                Error stopped = answer_requests(listener.get(), bring_forward);
                std::fprintf(stderr,
                             "the data directory's listener stopped (%s): launchers started "
                             "later cannot reach this one\n",
                             display_error(stopped).c_str());
            });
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

    const Clock::time_point deadline = Clock::now() + patience;
    while (true) {
        bool held = held_under_two_names(folder.get());
        if (!held) {
            OwnFile lock = LKL_TRY(open_lock(folder.get()));
            if (::flock(lock.fd.get(), LOCK_EX | LOCK_NB) == 0) {
                // Another launcher may have cleared the name and made the
                // file anew since it was opened: only a lock on the file that
                // the name holds counts.
                if (name_holds(in_folder(folder.get(), lock_name), identity_of(lock.info)))
                    return Claimed(DataDirClaim(std::move(lock.fd), listen_in(folder.get())));
            } else if (errno != EWOULDBLOCK && errno != EINTR) {
                return error_from_errno();
            } else {
                held = true;
            }
        }
        if (held) {
            switch (ask_holder(folder.get(), deadline)) {
                case Asked::answered:
                    return Claimed(HeldElsewhere::brought_forward);
                case Asked::unreachable:
                    return Claimed(HeldElsewhere::unreachable);
                case Asked::nobody:
                    break;
            }
        }
        if (Clock::now() >= deadline)
            return Claimed(HeldElsewhere::unreachable);
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace lkl::app
