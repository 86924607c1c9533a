// The shared test kit is exercised here, through the real client, because the
// other subsystems' tests rely on it behaving exactly as scripted.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "http_fixture.h"
#include "support/fake_clock.h"

namespace lkl::http::testing {
namespace {

using namespace std::chrono_literals;
using test::RangeMode;
using test::Reply;

// One row of the table: a server mode and an optional Range header go in, and the status,
// Content-Range and body must come out. An empty content_range means that the header must be
// absent.
struct RangeCase {
    const char* name;
    RangeMode mode;
    std::optional<std::string> range;
    int status;
    std::optional<std::string> content_range;
    std::string body;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in failure
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
};

class ServerRange : public HttpTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ServerRange, AnswersAsScripted) {
    const auto& param = GetParam();
    // The offset of 2 is given in every case, but only the wrong_offset row expects to see it in
    // the answer.
    server.route("GET", "/f", Reply{.body = "0123456789", .range = param.mode, .wrong_offset = 2});
    Request request{.url = server.url("/f")};
    if (param.range)
        request.headers.add("Range", *param.range);
    auto response = client->send(request);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, param.status);
    EXPECT_EQ(response->headers.get("Content-Range"), param.content_range);
    EXPECT_EQ(response->body, param.body);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ServerRange,
    ::testing::Values(
        RangeCase{"no_range", RangeMode::honour, std::nullopt, 200, std::nullopt, "0123456789"},
        RangeCase{"honoured", RangeMode::honour, "bytes=4-", 206, "bytes 4-9/10", "456789"},
        RangeCase{"honoured_span", RangeMode::honour, "bytes=4-5", 206, "bytes 4-5/10", "45"},
        RangeCase{"past_the_end", RangeMode::honour, "bytes=10-", 416, "bytes */10", ""},
        RangeCase{"ignored", RangeMode::ignore, "bytes=4-", 200, std::nullopt, "0123456789"},
        RangeCase{"wrong_offset", RangeMode::wrong_offset, "bytes=6-", 206, "bytes 2-9/10",
                  "23456789"}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither a stall, nor a gap between writes, nor trailers without end hold
// the server up when it stops.
TEST_F(HttpTest, ServerStopsPromptlyDuringALongWait) {
    Reply trickle{.body = "0123", .chunk_size = 1};
    trickle.write_gap = 600s;
    Reply trailers{.body = "0123", .framing = test::Framing::chunked};
    trailers.endless_trailers = true;
    for (const Reply& reply :
         {Reply{.body = "0123", .stalls = {test::Stall{2, 600s}}}, trickle, trailers}) {
        // A server of its own for each reply, because the test has to destroy it while the answer
        // is still under way.
        auto slow = std::make_unique<test::LoopbackServer>();
        slow->route("GET", "/s", reply);
        // The address is copied into the thread, since slow is reset while the thread may still be
        // running. The result is dropped because only the server's stopping is under test.
        std::thread fetch([&, url = slow->url("/s")] { (void)client->send(Request{.url = url}); });
        // Without this wait the server could be gone before the request arrived, and no long wait
        // would be interrupted. A failure here must not return early, as destroying a joinable
        // thread terminates the program.
        EXPECT_TRUE(slow->wait_for_requests(1, 10s));
        slow.reset();  // must not wait for the stall to end
        // Once the server is gone the client's send returns as well, so this join does not last
        // 600 s.
        fetch.join();
    }
}

TEST_F(HttpTest, ExactRoutesWinOverPrefixesAndTheLongestPrefixWins) {
    auto answer = [](std::string text) {
        // The text is captured by value because the handler is called after answer() has returned.
        return [text](const test::RecordedRequest&) { return Reply{.body = text}; };
    };
    // The shortest prefix is registered first and the exact path last, so a lookup that took the
    // first match would answer "short" for all three /v1/ paths.
    server.route_prefix("GET", "/v1/", answer("short"));
    server.route_prefix("GET", "/v1/skins/", answer("long"));
    server.route("GET", "/v1/skins/exact", answer("exact"));
    struct Case {
        const char* path;
        const char* body;
    };
    // No route matches /other; the client still returns an ok response, with an empty body.
    for (auto [path, body] : {Case{"/v1/skins/exact", "exact"}, Case{"/v1/skins/Steve", "long"},
                              Case{"/v1/status", "short"}, Case{"/other", ""}}) {
        auto response = get(path);
        ASSERT_TRUE(response.ok()) << path;
        EXPECT_EQ(response->body, body) << path;
    }
}

TEST(Sandbox, PointsTheUserIntoAFreshFolderAndCleansUp) {
    const char* before = ::getenv("HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after the variable is
    // changed. An unset HOME counts as empty here and in the final check.
    std::string saved_home = before ? before : "";
    // Declared outside the block so that the path can still be checked after the sandbox is
    // destroyed.
    std::filesystem::path root;
    {
        test::Sandbox sandbox;
        root = sandbox.root();
        EXPECT_TRUE(root.string().starts_with("/tmp/"));
        EXPECT_EQ(std::string(::getenv("HOME")), sandbox.home().string());
        EXPECT_EQ(std::string(::getenv("LKL_DATA_DIR")), sandbox.data_dir().string());
        EXPECT_TRUE(std::filesystem::is_directory(sandbox.data_dir()));
        EXPECT_EQ(std::filesystem::status(sandbox.data_dir()).permissions(),
                  std::filesystem::perms::owner_all);
        sandbox.write_file("data/settings.json", "{}");
        EXPECT_EQ(sandbox.read_file("data/settings.json"), "{}");
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(std::string(::getenv("HOME") ? ::getenv("HOME") : ""), saved_home);
}

TEST(EnvGuard, RestoresSetAndUnsetVariables) {
    ::setenv("LKL_TEST_KEPT", "original", 1);
    ::unsetenv("LKL_TEST_NEW");
    {
        test::EnvGuard guard;
        guard.set("LKL_TEST_KEPT", "changed");
        // The second set must not replace the remembered value: the guard has to restore
        // "original", not "changed".
        guard.set("LKL_TEST_KEPT", "changed again");
        guard.set("LKL_TEST_NEW", "x");
        EXPECT_STREQ(::getenv("LKL_TEST_KEPT"), "changed again");
        guard.unset("LKL_TEST_KEPT");
        EXPECT_EQ(::getenv("LKL_TEST_KEPT"), nullptr);
    }
    EXPECT_STREQ(::getenv("LKL_TEST_KEPT"), "original");
    // A variable that did not exist before must be removed again, not left behind as an empty
    // string.
    EXPECT_EQ(::getenv("LKL_TEST_NEW"), nullptr);
    ::unsetenv("LKL_TEST_KEPT");
}

TEST(FakeClock, MovesOnlyWhenAdvanced) {
    test::FakeClock clock(1'700'000'000);
    // Reads go through a Clock reference, as in code that is handed a clock, and must follow what
    // is done to the fake.
    const Clock& as_clock = clock;
    auto start = as_clock.now();
    EXPECT_EQ(as_clock.now(), start);
    clock.advance(80ms);
    EXPECT_EQ(as_clock.now() - start, 80ms);
    clock.advance(2s);
    // The two advances add up to 2.08 s, which counts as 2 whole seconds on top of the start
    // value.
    EXPECT_EQ(as_clock.unix_seconds(), 1'700'000'002);
    clock.set_unix_seconds(5);
    EXPECT_EQ(as_clock.unix_seconds(), 5);
    // Setting the Unix time back to 5 leaves the steady reading alone: it still shows 80 ms plus
    // 2,000 ms.
    EXPECT_EQ(as_clock.now() - start, 2080ms);
}

}  // namespace
}  // namespace lkl::http::testing
