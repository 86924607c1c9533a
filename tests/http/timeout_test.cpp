/*
 * Checks that connections and answers that are too slow fail with the right error kind and
 * message. A failure before the response head is a request error and one after it is a body error,
 * which keeps the status already received. The tests script delays, stalls or gaps on the
 * fixture's server and set a limit on connecting, on the whole transfer or on silence. Where a
 * failure is expected, the scripted wait is far longer than the limit, so the limit and not the
 * server ends the transfer. The last test runs in real time and takes over half a minute.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "http_fixture.h"

namespace lkl::http::testing {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Stall;

TEST_F(HttpTest, RefusedConnectionIsASendError) {
    std::string url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/v1/status";
    auto response = client->send(Request{.url = url});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::request);
    expect_network_error(response.error(), "error sending request", url);
}

TEST_F(HttpTest, ConnectTimeOutIsASendError) {
    // Has to stay alive until the send returns, as it stands for the port that never completes a
    // connection.
    test::UnansweredPort port;
    ClientConfig config = short_config();
    // Short enough that the attempt is given up quickly; the failure is reported with the same
    // text as a refused connection.
    config.connect_timeout = 200ms;
    auto response = make(config)->send(Request{.url = port.url("/v1/status")});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::request);
    expect_network_error(response.error(), "error sending request", port.url("/v1/status"));
}

// Each case: a scripted answer that is too slow somewhere, the limits that
// catch it, and the stage the failure must be reported in.
struct SlowCase {
    friend void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Reply reply;
    // Each row fills in one of total and idle and leaves the other empty, so the failure can be
    // pinned on one limit.
    std::optional<Duration> total;
    std::optional<Duration> idle;
    HttpErrorKind kind;
};

class SlowAnswer : public HttpTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowAnswer, IsCutOffByTheMatchingLimit) {
    const auto& param = GetParam();
    server.route("GET", "/slow", param.reply);
    ClientConfig config = short_config();
    // Assigned even when empty, so that a value from short_config() cannot cut the answer off in
    // place of the limit under test.
    config.total_timeout = param.total;
    config.read_idle_timeout = param.idle;
    auto response = make(config)->send(Request{.url = server.url("/slow")});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, param.kind);
    // The expected text follows from the kind: a body error has its own wording, while a request
    // error reads like a failed connection.
    expect_network_error(response.error(),
                         param.kind == HttpErrorKind::body ? "request or response body error"
                                                           : "error sending request",
                         server.url("/slow"));
}

// A delay of 30 s holds back the whole answer, so the 1 s limit strikes before the head and gives
// a request error. Stall{4, 30s} lets the head and four of the ten bytes through first, which
// turns the same limit into a body error. In the chunked row the stall comes after six bytes, that
// is after three whole chunks of two.
INSTANTIATE_TEST_SUITE_P(
    Limits, SlowAnswer,
    ::testing::Values(SlowCase{"whole_limit_before_head", Reply{.body = "late", .delay = 30s}, 1s,
                               std::nullopt, HttpErrorKind::request},
                      SlowCase{"whole_limit_in_body",
                               Reply{.body = "0123456789", .stalls = {Stall{4, 30s}}}, 1s,
                               std::nullopt, HttpErrorKind::body},
                      SlowCase{"silence_before_head", Reply{.body = "late", .delay = 30s},
                               std::nullopt, 1s, HttpErrorKind::request},
                      SlowCase{"silence_in_body",
                               Reply{.body = "0123456789", .stalls = {Stall{4, 30s}}}, std::nullopt,
                               1s, HttpErrorKind::body},
                      SlowCase{"silence_in_chunked_body",
                               Reply{.body = "0123456789",
                                     .framing = test::Framing::chunked,
                                     .chunk_size = 2,
                                     .stalls = {Stall{6, 30s}}},
                               std::nullopt, 1s, HttpErrorKind::body}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpTest, PerRequestSilenceLimitKeepsTheStatus) {
    // A 206 rather than the usual 200, so that a status filled in by default would not pass for
    // the one received.
    server.route("GET", "/slow",
                 Reply{.status = 206, .body = "0123456789", .stalls = {Stall{4, 30s}}});
    // The limit is set on the request, not in the client's config, and the fixture's ordinary
    // client must obey it.
    Request request{.url = server.url("/slow"), .read_idle_timeout = 1s};
    auto response = client->send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::body);
    EXPECT_EQ(response.error().status, 206);
}

TEST_F(HttpTest, PausesShorterThanTheSilenceLimitAreFine) {
    server.route("GET", "/pause",
                 Reply{.body = "0123456789", .chunk_size = 2, .stalls = {Stall{4, 50ms}}});
    // The 50 ms pause is a hundredth of the limit, which leaves room for a slow machine.
    Request request{.url = server.url("/pause"), .read_idle_timeout = 5s};
    auto response = client->send(request);
    ASSERT_TRUE(response.ok()) << response.error().detail;
    EXPECT_EQ(response->body, "0123456789");
}

// The download client as it is: fewer than 1,024 bytes in any 30 s are
// silence, so a byte every 10 s ends within 40 s with the error of a silence
// in the body; 4 KiB a second go on past the 30 s to their end. Both run side
// by side, for about 36 s.
TEST_F(HttpTest, TheDownloadClientEndsATrickleButNotAFewKilobytesASecond) {
    auto download = make(download_config());
    Reply trickle{.body = "012345", .chunk_size = 1};
    trickle.write_gap = 10s;  // 50 s to the end of the body
    server.route("GET", "/trickle", trickle);
    // 144 KiB in writes of 512 bytes makes 288 writes; at eight a second that is 4,096 bytes a
    // second and 36 s in all.
    Reply steady{.body = std::string(144 * 1024, 's'), .chunk_size = 512};
    steady.write_gap = 125ms;  // 4 KiB a second, 36 s to the end
    server.route("GET", "/steady", steady);

    struct Run {
        // Result needs a value from the start; this error is only a filler that run() overwrites.
        Result<Response, HttpError> response = HttpError{};
        std::chrono::steady_clock::duration took{};
    };
    // Each call writes to its own Run, so the two threads share no result. They do share the
    // download client, which therefore serves two sends at once.
    auto run = [&](const std::string& path, Run& out) {
        auto began = std::chrono::steady_clock::now();
        out.response = download->send(Request{.url = server.url(path)});
        out.took = std::chrono::steady_clock::now() - began;
    };
    Run trickled, steadied;
    std::thread beside([&] { run("/steady", steadied); });
    run("/trickle", trickled);
    // Joined before the first ASSERT, which would return from the test and destroy a joinable
    // thread. The join also makes steadied readable here without a lock.
    beside.join();

    std::cout << "a byte every 10 s ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(trickled.took).count()
              << " ms\n";
    ASSERT_FALSE(trickled.response.ok());
    EXPECT_EQ(trickled.response.error().kind, HttpErrorKind::body);
    EXPECT_EQ(trickled.response.error().status, 200);
    EXPECT_EQ(trickled.response.error().detail, "read time-out");
    expect_network_error(trickled.response.error(), "request or response body error",
                         server.url("/trickle"));
    // The full trickle would take 50 s, so ending before 40 s shows that the limit cut it off.
    EXPECT_LT(trickled.took, 40s);
    ASSERT_TRUE(steadied.response.ok()) << steadied.response.error().detail;
    // The full size proves that the steady transfer outlived the 30 s window instead of being cut
    // short by it.
    EXPECT_EQ(steadied.response->body.size(), 144u * 1024);
}

}  // namespace
}  // namespace lkl::http::testing
