#include <gtest/gtest.h>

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
    test::UnansweredPort port;
    ClientConfig config = short_config();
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
    std::optional<Duration> total;
    std::optional<Duration> idle;
    HttpErrorKind kind;
};

class SlowAnswer : public HttpTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowAnswer, IsCutOffByTheMatchingLimit) {
    const auto& param = GetParam();
    server.route("GET", "/slow", param.reply);
    ClientConfig config = short_config();
    config.total_timeout = param.total;
    config.read_idle_timeout = param.idle;
    auto response = make(config)->send(Request{.url = server.url("/slow")});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, param.kind);
    expect_network_error(response.error(),
                         param.kind == HttpErrorKind::body ? "request or response body error"
                                                           : "error sending request",
                         server.url("/slow"));
}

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
    server.route("GET", "/slow",
                 Reply{.status = 206, .body = "0123456789", .stalls = {Stall{4, 30s}}});
    Request request{.url = server.url("/slow"), .read_idle_timeout = 1s};
    auto response = client->send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::body);
    EXPECT_EQ(response.error().status, 206);
}

TEST_F(HttpTest, PausesShorterThanTheSilenceLimitAreFine) {
    server.route("GET", "/pause",
                 Reply{.body = "0123456789", .chunk_size = 2, .stalls = {Stall{4, 50ms}}});
    Request request{.url = server.url("/pause"), .read_idle_timeout = 5s};
    auto response = client->send(request);
    ASSERT_TRUE(response.ok()) << response.error().detail;
    EXPECT_EQ(response->body, "0123456789");
}

}  // namespace
}  // namespace lkl::http::testing
