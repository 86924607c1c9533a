#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "core/text.h"

namespace lkl::test {

namespace {

// Header names and tokens compare without regard to case, folding only A to Z so that the result
// does not depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A carriage return is stripped only at the end, where it can be left over from a line break.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The first match wins when a header is repeated; header_values() returns all of them.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (same_name(key, name))
            return value;
    return std::nullopt;
}

// Fills the status line when a reply names no reason of its own; a code not listed still gets a
// word.
std::string usual_reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Returns a listening socket that the caller must close. `port` goes in as the wish and comes out
// as the port really bound, so passing 0 yields the number the system chose. Throws if the socket
// cannot be made or bound, which is what happens when a fixed port is taken.
int listen_on_loopback(int backlog, std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    // Lets a fixed port be bound again while old connections from an earlier run still linger in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port asked for; 0 lets the system pick a free one.
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // Reads the address back, since after binding to 0 only the kernel knows the port.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Reads and writes on one connection, giving up when the server stops.
class Wire {
  public:
    Wire(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}

    // Reads until `buffer` holds `delimiter`; false on end, error or stop.
    bool read_until(std::string_view delimiter, std::size_t& position) {
        for (;;) {
            position = buffer_.find(delimiter);
            if (position != std::string::npos)
                return true;
            if (!fill())
                return false;
        }
    }
    // Appends to `out` rather than replacing it, which lets the chunks of a body pile up in one
    // string. On failure `out` is untouched and the bytes read so far stay buffered.
    bool read_exactly(std::size_t count, std::string& out) {
        while (buffer_.size() < count)
            if (!fill())
                return false;
        out.append(buffer_, 0, count);
        buffer_.erase(0, count);
        return true;
    }
    std::string take(std::size_t count) {
        std::string part = buffer_.substr(0, count);
        buffer_.erase(0, count);
        return part;
    }
    // Loops because send() may accept only part of the data. MSG_NOSIGNAL turns a client that has
    // gone away into a false return instead of a SIGPIPE that would end the whole process.
    bool write(std::string_view data) {
        while (!data.empty()) {
            ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

  private:
    // Waits for either client data or the wake pipe, without a time limit. The pipe is checked
    // first, so a stop wins even when more data is waiting. A recv() of 0 means the client closed
    // its side and counts as failure like an error.
    bool fill() {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        for (;;) {
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0 || (fds[1].revents & POLLIN))
                return false;
            break;
        }
        char chunk[16384];
        ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    int fd_;
    int wake_fd_;
    // Bytes received but not yet consumed. It outlives a single request, so the start of a
    // following request that arrived in the same read is kept for the next round.
    std::string buffer_;
};

// Parses one request, body included, and leaves the buffer at the first byte after it. Returns
// nothing when the connection ends, the server stops or the request line lacks its two spaces;
// serve() then drops the connection without a reply.
std::optional<RecordedRequest> read_request(Wire& wire) {
    std::size_t end = 0;
    if (!wire.read_until("\r\n\r\n", end))
        return std::nullopt;
    RecordedRequest request;
    // The 4 covers the blank line, so the recorded head holds the request exactly as sent. `head`
    // below is a view into it, which is why request.head must not change while parsing goes on.
    request.head = wire.take(end + 4);
    std::string_view head = request.head;

    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
        return std::nullopt;
    request.method = std::string(request_line.substr(0, first_space));
    request.target =
        std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    // For "GET /a?x=1 HTTP/1.1" the target is "/a?x=1", the path "/a" and the query "x=1". Routes
    // match on the path alone. Without a question mark substr() takes the whole target and the
    // query stays empty.
    auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos)
        request.query = request.target.substr(question + 1);

    std::string_view rest = head.substr(line_end + 2);
    while (!rest.empty()) {
        auto next = rest.find("\r\n");
        std::string_view line = rest.substr(0, next);
        rest.remove_prefix(next == std::string_view::npos ? rest.size() : next + 2);
        if (line.empty())
            break;
        auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(trim(line.substr(colon + 1))));
    }

    // Has to go out before the body is read: a client that sent this header may hold the body back
    // until it sees the interim reply.
    if (auto expect = find_header(request.headers, "Expect");
        expect && same_name(*expect, "100-continue"))
        wire.write("HTTP/1.1 100 Continue\r\n\r\n");

    // Chunked framing takes precedence over a Content-Length. With neither header the request has
    // no body and nothing more is read.
    if (auto encoding = find_header(request.headers, "Transfer-Encoding");
        encoding && same_name(*encoding, "chunked")) {
        for (;;) {
            std::size_t size_end = 0;
            if (!wire.read_until("\r\n", size_end))
                return std::nullopt;
            std::string size_line = wire.take(size_end + 2);
            std::size_t size = 0;
            // Parsing stops at the first character that is not a hex digit, so the line break
            // needs no trimming: "1a\r\n" gives 26.
            std::from_chars(size_line.data(), size_line.data() + size_line.size(), size, 16);
            // A zero size marks the last chunk. The line after it is consumed too, or it would be
            // taken for the start of the next request on this connection.
            if (size == 0) {
                std::size_t trailer_end = 0;
                if (!wire.read_until("\r\n", trailer_end))
                    return std::nullopt;
                wire.take(trailer_end + 2);
                break;
            }
            // The line break that closes each chunk is not part of the data, so it goes into a
            // string of its own.
            std::string crlf;
            if (!wire.read_exactly(size, request.body) || !wire.read_exactly(2, crlf))
                return std::nullopt;
        }
    } else if (auto length = find_header(request.headers, "Content-Length")) {
        std::size_t size = 0;
        std::from_chars(length->data(), length->data() + length->size(), size);
        if (!wire.read_exactly(size, request.body))
            return std::nullopt;
    }
    return request;
}

// "bytes=N-" or "bytes=N-M" -> {N, M or none}.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> parse_range(
    std::string_view value) {
    if (!value.starts_with("bytes="))
        return std::nullopt;
    value.remove_prefix(6);
    auto dash = value.find('-');
    // A dash in first place is the suffix form, as in "bytes=-500", which is not supported here;
    // the caller then sends the whole body.
    if (dash == std::string_view::npos || dash == 0)
        return std::nullopt;
    std::size_t first = 0;
    if (std::from_chars(value.data(), value.data() + dash, first).ec != std::errc())
        return std::nullopt;
    std::string_view last_text = value.substr(dash + 1);
    if (last_text.empty())
        return std::pair{first, std::optional<std::size_t>()};
    std::size_t last = 0;
    if (std::from_chars(last_text.data(), last_text.data() + last_text.size(), last).ec !=
        std::errc())
        return std::nullopt;
    return std::pair{first, std::optional<std::size_t>(last)};
}

// Turns a reply into what goes on the wire for this request's Range header.
Reply apply_range(const RecordedRequest& request, Reply reply) {
    // Without a Range header, with one that cannot be parsed, or in RangeMode::ignore, the reply
    // goes out whole with the status its handler chose.
    auto header = request.header("Range");
    if (!header || reply.range == RangeMode::ignore)
        return reply;
    auto range = parse_range(*header);
    if (!range)
        return reply;
    std::size_t total = reply.body.size();
    std::size_t first = reply.range == RangeMode::wrong_offset ? reply.wrong_offset : range->first;
    if (first >= total) {
        reply.status = 416;
        reply.reason.clear();
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
        reply.body.clear();
        return reply;
    }
    // Only RangeMode::honour respects an end given by the client; the other modes that get here
    // send through to the last byte. For a 10-byte body, "bytes=4-6" gives "bytes 4-6/10" and
    // substr(4, 3), both ends being inclusive.
    std::size_t last = total - 1;
    if (reply.range == RangeMode::honour && range->second)
        last = std::min(last, *range->second);
    reply.status = 206;
    // Cleared so that the reason matching the new status is filled in when the head is written.
    reply.reason.clear();
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(last) + "/" +
                                                    std::to_string(total));
    reply.body = reply.body.substr(first, last - first + 1);
    return reply;
}

}  // namespace

// The first piece with the key wins. Only the value is percent-decoded; the key is compared as it
// stands in the query, and a piece without "=" is skipped.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        auto eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == key)
            return percent_decode(piece.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (same_name(key, name))
            values.push_back(value);
    return values;
}

LoopbackServer::LoopbackServer() : LoopbackServer(0) {}

LoopbackServer::LoopbackServer(std::uint16_t port) {
    port_ = port;
    // port_ is passed by reference and holds the real port afterwards, which base_url() relies on.
    listen_fd_ = listen_on_loopback(64, port_);
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("pipe");
    }
    // Paths without a route get a 404 until a test sets another fallback. This is set before the
    // accept thread starts, since a request may arrive at once.
    fallback_ = [](const RecordedRequest&) {
        Reply reply;
        reply.status = 404;
        return reply;
    };
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    stop();
}

// Ends every thread and closes every descriptor; a later call, such as the destructor's after an
// explicit stop(), returns at the flag. The order matters: the flag first, then the wake-ups, then
// the accept thread, then the connections.
void LoopbackServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    stop_signal_.notify_all();
    // No thread reads this byte, so the pipe stays readable and wakes every poll() on it, now and
    // later.
    char byte = 1;
    [[maybe_unused]] auto written = ::write(wake_pipe_[1], &byte, 1);
    // Joined before the connections are collected, so that none can be added behind their back.
    if (acceptor_.joinable())
        acceptor_.join();
    std::list<Connection> connections;
    {
        // The shutdown frees threads blocked in send(), which do not watch the pipe. The list is
        // swapped out so that the joins below run without the mutex; serving threads take it
        // themselves and would otherwise deadlock with this one.
        std::lock_guard lock(mutex_);
        for (auto& connection : connections_)
            ::shutdown(connection.fd, SHUT_RDWR);
        connections.swap(connections_);
    }
    // Each descriptor is closed only after its thread has ended, so its number cannot be reused
    // while that thread still works with it.
    for (auto& connection : connections) {
        if (connection.thread.joinable())
            connection.thread.join();
        ::close(connection.fd);
    }
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

void LoopbackServer::route(const std::string& method, const std::string& path, Reply reply) {
    // The handler owns a copy of the reply and hands out a fresh one per request, so changes made
    // to one answer do not reach the next.
    route(method, path, [reply](const RecordedRequest&) { return reply; });
}

void LoopbackServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // Registering the same method and path again replaces the earlier handler, even while the
    // server is running.
    routes_[{method, path}] = std::move(handler);
}

void LoopbackServer::route_prefix(const std::string& method, const std::string& prefix,
                                  Handler handler) {
    std::lock_guard lock(mutex_);
    prefix_routes_[{method, prefix}] = std::move(handler);
}

void LoopbackServer::fallback(Reply reply) {
    fallback([reply](const RecordedRequest&) { return reply; });
}

void LoopbackServer::fallback(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

std::string LoopbackServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::url(std::string_view path) const {
    return base_url() + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return log_;
}

// True once the log holds `count` requests, false if the limit passes first. The count is the
// log's current size, so clear_log() starts it over.
bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return logged_.wait_for(lock, limit, [&] { return log_.size() >= count; });
}

std::size_t LoopbackServer::request_count() const {
    std::lock_guard lock(mutex_);
    return log_.size();
}

void LoopbackServer::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
    body_bytes_.clear();
    // Tells serve() that a byte count it added earlier is gone and must not be taken back.
    ++log_generation_;
}

std::map<std::string, std::size_t> LoopbackServer::body_bytes_sent() const {
    std::lock_guard lock(mutex_);
    return body_bytes_;
}

// Counts accepted connections over the server's whole life; clear_log() leaves it alone. Fewer
// connections than requests shows that a client reuses them.
std::size_t LoopbackServer::connection_count() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

// An exact route comes first, then the longest matching prefix, then the fallback: with prefixes
// "/a/" and "/a/b/", the path "/a/b/c" goes to the second. The method must match as well, so a
// HEAD is not answered by a GET route. Returns a copy, which lets the handler run without the
// mutex and be replaced meanwhile.
Handler LoopbackServer::find_handler(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    if (auto it = routes_.find({method, path}); it != routes_.end())
        return it->second;
    const Handler* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& [key, handler] : prefix_routes_) {
        if (key.first == method && path.starts_with(key.second) &&
            (!best || key.second.size() > best_length)) {
            best = &handler;
            best_length = key.second.size();
        }
    }
    return best ? *best : fallback_;
}

// Sleeps for the duration and returns true, or returns false as soon as the server stops. The
// predicate also covers a stop that came before the wait began.
bool LoopbackServer::wait_stoppable(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !stop_signal_.wait_for(lock, duration, [this] { return stopping_; });
}

// Returns false only when the server stops. Without a `released` check it is a plain sleep; with
// one, the duration is an upper limit and running out of it also lets the reply go on.
bool LoopbackServer::stall(const Stall& stall) {
    if (!stall.released)
        return wait_stoppable(stall.duration);
    auto end = std::chrono::steady_clock::now() + stall.duration;
    while (!stall.released()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // The condition is polled, as nothing signals its change: at most 50 ms pass between two
        // checks, less when the limit is nearer.
        if (!wait_stoppable(std::min(left, std::chrono::milliseconds(50))))
            return false;
    }
    return true;
}

void LoopbackServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & POLLIN))
            return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The flag is checked and the connection listed under one lock, so a connection is either
        // seen by stop() or closed here.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        ++accepted_;
        auto& connection = connections_.emplace_back();
        connection.fd = fd;
        connection.thread = std::thread([this, fd] { serve(fd); });
    }
}

// Serves requests on one connection in turn. Leaving the loop by any path shuts the socket down
// but does not close it; the descriptor belongs to connections_ and is closed in stop().
void LoopbackServer::serve(int fd) {
    Wire wire(fd, wake_pipe_[0]);
    for (;;) {
        auto request = read_request(wire);
        if (!request)
            break;
        {
            // Logged before the handler runs, so a test can wait for a request whose reply is
            // still delayed or stalled.
            std::lock_guard lock(mutex_);
            log_.push_back(*request);
        }
        logged_.notify_all();
        Reply reply = apply_range(*request, find_handler(request->method, request->path)(*request));
        if (reply.delay.count() > 0 && !wait_stoppable(reply.delay))
            break;
        if (reply.hang_up)
            break;
        // Raw bytes go out as they are, without a generated head or framing, so the end of the
        // connection has to mark their end.
        if (reply.raw) {
            wire.write(*reply.raw);
            break;
        }

        bool has_length = find_header(reply.headers, "Content-Length").has_value();
        bool client_closes = [&] {
            auto connection = request->header("Connection");
            return connection && same_name(*connection, "close");
        }();
        // A close-delimited body has no other sign of its end than the closed connection.
        bool close_after =
            reply.close || client_closes || reply.framing == Framing::close_delimited;

        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           (reply.reason.empty() ? usual_reason(reply.status) : reply.reason) +
                           "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        // A Content-Length set by the handler is kept, which allows a length that differs from the
        // body. The generated one counts reply.body even for HEAD, where the body itself is left
        // out.
        if (reply.framing == Framing::content_length && !has_length)
            head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        if (reply.framing == Framing::chunked)
            head += "Transfer-Encoding: chunked\r\n";
        if (close_after)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!wire.write(head))
            break;

        const std::string& body = request->method == "HEAD" ? std::string() : reply.body;
        // In chunked framing, 26 bytes become "1a\r\n", the bytes and "\r\n". An empty piece would
        // read as the end of the body; the loop below avoids that by moving at least one byte each
        // time.
        auto emit = [&](std::string_view piece) {
            if (reply.framing != Framing::chunked)
                return wire.write(piece);
            char size[32];
            auto [end, ec] = std::to_chars(size, size + sizeof size, piece.size(), 16);
            return wire.write(std::string(size, end) + "\r\n") && wire.write(piece) &&
                   wire.write("\r\n");
        };
        std::size_t next_stall = 0;
        bool dropped = false;
        bool broken = false;
        bool written_once = false;
        std::size_t offset = 0;
        // Each round handles what is due at the current offset, then writes up to the next point
        // of interest. With a 100-byte body, a chunk_size of 40 and a stall after 50, the writes
        // cover 0-40 and 40-50, then comes the stall, then 50-90 and 90-100.
        for (;;) {
            // Stalls are taken in list order, each once, and several may share an offset. One set
            // beyond the body is moved to its end, so it falls after the last byte but before the
            // closing chunk.
            while (!broken && next_stall < reply.stalls.size() &&
                   offset == std::min(reply.stalls[next_stall].after_bytes, body.size()))
                broken = !stall(reply.stalls[next_stall++]);
            if (broken)
                break;
            // The head has already gone out, so the client sees a body that breaks off. With 0 the
            // connection ends before the first body byte.
            if (reply.drop_after && offset == std::min(*reply.drop_after, body.size())) {
                dropped = true;
                break;
            }
            // The body must not be empty here, or the loop would spin without writing anything.
            if (offset == body.size() && reply.endless && !body.empty())
                offset = 0;
            if (offset == body.size())
                break;
            std::size_t end = body.size();
            if (reply.chunk_size)
                end = std::min(end, offset + reply.chunk_size);
            // Ends this write exactly where the next stall is due. The offset + 1 guarantees
            // progress when that point already lies behind, as it can once an endless body has
            // wrapped around.
            if (next_stall < reply.stalls.size())
                end = std::min(end, std::max(offset + 1, reply.stalls[next_stall].after_bytes));
            if (reply.drop_after)
                end = std::min(end, std::max(offset + 1, *reply.drop_after));
            // The gap lies between writes only, so the first piece follows the head at once.
            if (reply.write_gap.count() > 0 && written_once && !wait_stoppable(reply.write_gap)) {
                broken = true;
                break;
            }
            written_once = true;
            // Counted before the bytes go out: the client may have them and
            // the test may have cleared the log before this thread runs on.
            std::uint64_t generation;
            {
                std::lock_guard lock(mutex_);
                body_bytes_[request->path] += end - offset;
                generation = log_generation_;
            }
            if (!emit(std::string_view(body).substr(offset, end - offset))) {
                // Takes the count back because the write failed, but only if the log was not
                // cleared meanwhile; subtracting from a fresh tally would wrap the unsigned number
                // around.
                std::lock_guard lock(mutex_);
                if (generation == log_generation_)
                    body_bytes_[request->path] -= end - offset;
                broken = true;
                break;
            }
            offset = end;
        }
        if (broken || dropped)
            break;
        if (reply.framing == Framing::chunked && reply.endless_trailers) {
            // Short lines, each a field of its own: the most a client keeps
            // per byte sent.
            std::string lines;
            for (int i = 0; lines.size() < 64 * 1024; ++i)
                lines += "X-Trailer-" + std::to_string(i) + ": " + std::string(40, 't') + "\r\n";
            if (!wire.write("0\r\n"))
                break;
            // Repeats until the client closes the connection or stop() shuts the socket down; the
            // trailer section is left without its closing blank line.
            while (wire.write(lines)) {
            }
            break;
        }
        if (reply.framing == Framing::chunked && !wire.write("0\r\n\r\n"))
            break;
        if (close_after)
            break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

UnansweredPort::UnansweredPort() {
    // A backlog of 0 keeps the accept queue as short as the system allows, and nothing here calls
    // accept(), so connections pile up in it.
    listen_fd_ = listen_on_loopback(0, port_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    // Fill the accept queue until one more connection is no longer completed.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Kept open for the object's lifetime: the queue has to stay full for later clients to
        // hang as well.
        fillers_.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            continue;
        // A non-blocking connect becomes writable once it has finished. If that has not happened
        // after 100 ms, the handshake is going unanswered and the port is ready for use.
        pollfd wait{fd, POLLOUT, 0};
        if (::poll(&wait, 1, 100) == 0)
            return;
    }
    throw std::runtime_error("cannot fill the accept queue");
}

UnansweredPort::~UnansweredPort() {
    for (int fd : fillers_)
        ::close(fd);
    ::close(listen_fd_);
}

std::string UnansweredPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Binds a free port to learn its number, then gives it up. Connections to it are refused as long
// as no other socket takes the port in the meantime.
std::uint16_t closed_port() {
    std::uint16_t port = 0;
    int fd = listen_on_loopback(1, port);
    ::close(fd);
    return port;
}

}  // namespace lkl::test
