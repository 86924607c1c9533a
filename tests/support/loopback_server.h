#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace lkl::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it off the socket.
struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;
    std::string query;  // without the '?'
    HeaderList headers;
    std::string body;  // de-chunked when it came chunked
    std::string head;  // request line and header lines, byte for byte

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
    std::vector<std::string> header_values(std::string_view name) const;
};

// The percent-decoded value of the first `key` of a query ("a=1&b=2"), none
// when it has none.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// How the body is delimited on the wire.
enum class Framing {
    content_length,   // Content-Length (unless the reply's headers carry their own)
    chunked,          // Transfer-Encoding: chunked
    close_delimited,  // no length: the body ends when the connection closes
};

// What the server does with a request that carries "Range: bytes=N-" or "bytes=N-M".
enum class RangeMode {
    ignore,        // 200 and the whole body
    honour,        // 206 with Content-Range, or 416 when N is past the end
    wrong_offset,  // 206 from Reply::wrong_offset instead of N
};

struct Stall {
    std::size_t after_bytes = 0;
    std::chrono::milliseconds duration{0};
    // Ends the stall early once it answers true (asked every 50 ms), for a
    // test that lets the body go on when it has seen what it wanted.
    std::function<bool()> released{};
};

struct Reply {
    int status = 200;
    std::string reason{};  // sent as it is; empty sends a usual phrase
    HeaderList headers{};
    std::string body{};
    Framing framing = Framing::content_length;
    // Body bytes per write (and per chunk when chunked); 0 writes it at once.
    std::size_t chunk_size = 0;
    // Waits before the status line.
    std::chrono::milliseconds delay{0};
    // Closes the connection once this many body bytes have gone out.
    std::optional<std::size_t> drop_after{};
    // Sends the body again and again, without end, until the client goes
    // away or the server stops: a peer that never finishes its answer. For
    // the chunked and the close-delimited framing.
    bool endless = false;
    // After the last chunk, trailer lines without end, until the client goes
    // away or the server stops: a peer that never finishes an answer whose
    // body is whole. For the chunked framing.
    bool endless_trailers = false;
    // Waits this long before each write of the body but the first: with
    // chunk_size, a body that trickles in at a pace of the test's choosing.
    std::chrono::milliseconds write_gap{0};
    // Stops sending in the middle of the body for a while, at each stall in
    // turn (in the order of their offsets).
    std::vector<Stall> stalls{};
    RangeMode range = RangeMode::ignore;
    std::size_t wrong_offset = 0;
    // Closes the connection after this reply.
    bool close = false;
    // Closes the connection without answering at all (after the delay).
    bool hang_up = false;
    // Sends these bytes as the whole answer, in place of a status line,
    // headers and body, and then closes the connection (after the delay): a
    // peer that does not speak HTTP/1.x, or speaks it wrongly.
    std::optional<std::string> raw{};
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// An HTTP/1.1 server on 127.0.0.1 at an ephemeral port, with scripted routes and
// a log of every request. It speaks raw sockets so that a test controls the
// framing byte for byte, including broken connections. Waits (delays, stalls)
// end early when the server stops, so a test never waits for them at the end.
class LoopbackServer {
  public:
    LoopbackServer();
    // A fixed port on 127.0.0.1, for a server a person points a program at;
    // tests use the ephemeral one.
    explicit LoopbackServer(std::uint16_t port);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Routes match the method and the path (query left out) exactly; a later
    // route for the same pair replaces the earlier one.
    void route(const std::string& method, const std::string& path, Reply reply);
    void route(const std::string& method, const std::string& path, Handler handler);
    // Matches every path that begins with `prefix` ("/v1/skins/"); an exact
    // route wins, then the longest prefix.
    void route_prefix(const std::string& method, const std::string& prefix, Handler handler);
    // For requests no route matches; the default answers 404 with an empty body.
    void fallback(Reply reply);
    void fallback(Handler handler);

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    // base_url() followed by a path (and query) beginning with '/'.
    std::string url(std::string_view path) const;

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests have been logged; false when `limit`
    // passes first. For tests whose requests come from another thread.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;
    void clear_log();
    // Body bytes written for each path (query left out) since the log was
    // last cleared: what actually moved, ranges and cut bodies counted as sent.
    std::map<std::string, std::size_t> body_bytes_sent() const;
    // Connections accepted so far (a request that never formed still counts).
    std::size_t connection_count() const;

    // Stops accepting, cuts open connections and joins every thread.
    void stop();

  private:
    struct Connection {
        int fd = -1;
        std::thread thread;
    };

    void accept_loop();
    void serve(int fd);
    bool wait_stoppable(std::chrono::milliseconds duration);
    // False when the server stops meanwhile.
    bool stall(const Stall& stall);
    Handler find_handler(const std::string& method, const std::string& path) const;

    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable stop_signal_;
    bool stopping_ = false;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::map<std::pair<std::string, std::string>, Handler> prefix_routes_;
    Handler fallback_;
    mutable std::condition_variable logged_;
    std::vector<RecordedRequest> log_;
    std::map<std::string, std::size_t> body_bytes_;
    // Counts the clears of the log, so a write that fails after one takes
    // its bytes back only from the count it added them to.
    std::uint64_t log_generation_ = 0;
    std::list<Connection> connections_;
    std::size_t accepted_ = 0;
};

// A port on 127.0.0.1 that is listening but whose accept queue is full, so a
// new connection is never established: connect attempts hang until the
// client's connect time-out.
class UnansweredPort {
  public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;

  private:
    int listen_fd_ = -1;
    std::vector<int> fillers_;
    std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
std::uint16_t closed_port();

}  // namespace lkl::test
