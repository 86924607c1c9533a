/*
 * Plays the browser against the loopback listener and checks, byte for byte, what each connection
 * is answered and what the wait returns. The table-driven cases run the wait on the test's own
 * thread while a second thread makes the visits in order; the bounds tests turn this round, with
 * the wait on a thread and the test driving the connections. The wait takes the listener over, so
 * its port has to be read before it is handed on. A last table gives request lines straight to the
 * query parser, with no socket.
 */
#include "google/redirect.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "browser.h"

namespace lkl::google {
namespace {

using namespace std::chrono_literals;
using testing::browser_request;
using testing::visit;

const std::string page =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Larkspire</title></head>"
    "<body style=\"font-family:sans-serif;background:#191113;color:#efdfe2;display:grid;"
    "place-items:center;height:100vh;margin:0\"><h2>Готово. Вернитесь в лаунчер.</h2></body>"
    "</html>";
// The length comes from page.size(), which counts bytes: the Cyrillic letters take two each in
// UTF-8, so a count of characters would cut the page short. `page` has to stand above, since the
// objects of one file are initialized in order.
const std::string done =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
    "Content-Length: " +
    std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
const std::string not_found =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";

// Holds only characters that need no escaping in a query, so the cases can paste it into a request
// target as it stands.
constexpr std::string_view state = "S-t4te_of-this_attempt";

std::string good() {
    return browser_request("/?code=abc&state=" + std::string(state));
}

// One connection of the browser, in turn.
struct Visit {
    std::string request;
    std::string answer;
    // Sends `request` without ending the sending side, and sends the rest of
    // the request line only after the answer.
    std::string late{};
    // Connects and sends nothing until the wait gives up.
    bool silent = false;
    // Connects and sends nothing, as a browser's spare connection does, and
    // stays open while the later visits are answered; its answer is what
    // came before the wait closed it.
    bool held = false;
};

// Request and answer stay empty: such a connection says nothing and should get no bytes before it
// is closed.
Visit held() {
    Visit v;
    v.held = true;
    return v;
}

// One row: the visits in their order and what the wait has to return. The limit is long by
// default, so that a slow machine does not turn an expected code into a time-out; the two cases
// that mean to run out of time set 200ms.
struct RedirectCase {
    const char* name;
    std::vector<Visit> visits;
    Result<std::string> expected;
    std::chrono::milliseconds limit = 60s;
};

// gtest finds this by argument-dependent lookup; without it a failure would show the case as raw
// bytes.
void PrintTo(const RedirectCase& c, std::ostream* os) {
    *os << c.name;
}

class WaitForRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(WaitForRedirect, AnswersEachConnectionAndEndsAsItShould) {
    const RedirectCase& c = GetParam();
    auto listener = listen_on_loopback();
    ASSERT_TRUE(listener.ok()) << debug_error(listener.error());
    std::uint16_t port = listener->port;

    // Sized before the thread starts and read only after the join, so the slots need no lock. A
    // held connection that never got through leaves its slot empty, which differs from "", the
    // answer of one closed without a byte.
    std::vector<std::optional<std::string>> answers(c.visits.size());
    // The browser needs a thread of its own, because the wait below blocks this one until a
    // redirect ends it or the deadline passes.
    std::thread browser([&] {
        // Each spare keeps the index of its visit, so that its answer, read much later, still
        // lands in the right slot.
        std::vector<std::pair<std::size_t, std::unique_ptr<testing::HeldConnection>>> spares;
        for (std::size_t i = 0; i < c.visits.size(); ++i) {
            const Visit& v = c.visits[i];
            if (v.held) {
                spares.emplace_back(i, std::make_unique<testing::HeldConnection>(port));
                continue;
            }
            // The sending side is ended only when nothing is to follow: a late part still has to
            // be written, and a silent visit must look like a connection that may yet speak.
            bool finish = v.late.empty() && !v.silent;
            answers[i] = visit(port, v.request, finish, v.late);
        }
        // Read only after the other visits. Asking for a spare's answer inside the loop would
        // block there, before the redirect that ends the wait had been sent.
        for (auto& [i, spare] : spares) {
            if (spare->connected())
                answers[i] = spare->answer_when_closed();
        }
    });
    // A point in time rather than a duration, so that what one connection uses up counts against
    // the whole wait.
    auto deadline = std::chrono::steady_clock::now() + c.limit;
    auto result = wait_for_redirect(listener.release_value(), state, deadline);
    // Joined before the first ASSERT that follows: a failed one returns from the test, and
    // destroying a thread that is still joinable terminates the process.
    browser.join();

    ASSERT_EQ(answers.size(), c.visits.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(answers[i].has_value()) << "visit " << i;
        EXPECT_EQ(*answers[i], c.visits[i].answer) << "visit " << i;
    }
    if (c.expected.ok()) {
        ASSERT_TRUE(result.ok()) << debug_error(result.error());
        EXPECT_EQ(result.value(), c.expected.value());
    } else {
        ASSERT_FALSE(result.ok()) << result.value();
        EXPECT_EQ(result.error(), c.expected.error());
    }
    // The listener ends with the wait: the port answers nobody afterwards.
    EXPECT_TRUE(testing::refuses_connections(port));
}

const Error cancelled = new_error(ErrorCode::google_cancelled, "");
// Has the same code as a refusal; only the message tells the two apart.
const Error timed_out = new_error(ErrorCode::google_cancelled, "timed out");
const std::string s(state);

// A case that expects a 404 sends a good redirect afterwards, since the wait would otherwise run
// to its limit. An `error` parameter with our state outranks a code even when it is empty. In
// decoding, `4%2F0A+b%3D` becomes `4/0A b=`, the plus turning into a space, and the lone byte FF
// becomes U+FFFD, which is EF BF BD in UTF-8. That expected string is written in two pieces
// because `\xBDb` would take the `b` for a further hex digit.
INSTANTIATE_TEST_SUITE_P(
    Connections, WaitForRedirect,
    ::testing::Values(
        RedirectCase{"a_good_line", {{good(), done}}, std::string("abc")},
        RedirectCase{"parameters_in_any_order",
                     {{browser_request("/?state=" + s + "&scope=email&code=abc"), done}},
                     std::string("abc")},
        RedirectCase{"lines_ending_in_a_bare_line_feed",
                     {
                         {"GET /?code=abc&state=" + s + " HTTP/1.1\nHost: x\n\n", done},
                     },
                     std::string("abc")},
        RedirectCase{"a_request_without_line_feed",
                     {{"GET /?state=" + s + "&code=abc HTTP/1.1", done}},
                     std::string("abc")},
        RedirectCase{"a_wrong_state_waits_on",
                     {{browser_request("/?code=abc&state=other"), not_found}, {good(), done}},
                     std::string("abc")},
        RedirectCase{"a_state_that_only_begins_like_ours",
                     {{browser_request("/?code=abc&state=" + s + "x"), not_found}, {good(), done}},
                     std::string("abc")},
        RedirectCase{"no_code_waits_on",
                     {{browser_request("/?state=" + s), not_found}, {good(), done}},
                     std::string("abc")},
        RedirectCase{"no_state_waits_on",
                     {{browser_request("/?code=abc"), not_found}, {good(), done}},
                     std::string("abc")},
        RedirectCase{"the_icon_waits_on",
                     {{browser_request("/favicon.ico"), not_found}, {good(), done}},
                     std::string("abc")},
        RedirectCase{
            "an_empty_connection_waits_on", {{"", not_found}, {good(), done}}, std::string("abc")},
        RedirectCase{
            "a_line_split_across_two_reads_is_not_joined",
            {{"GET /?code=abc&sta", not_found, "te=" + s + " HTTP/1.1\r\n\r\n"}, {good(), done}},
            std::string("abc")},
        RedirectCase{"an_error_with_our_state_cancels",
                     {{browser_request("/?error=access_denied&state=" + s), done}},
                     Result<std::string>(cancelled)},
        RedirectCase{"an_error_with_a_code_and_our_state_still_cancels",
                     {{browser_request("/?code=abc&error=&state=" + s), done}},
                     Result<std::string>(cancelled)},
        RedirectCase{"an_error_from_a_stranger_does_not_cancel",
                     {{browser_request("/?error=access_denied&state=other"), not_found},
                      {browser_request("/?error=access_denied"), not_found},
                      {good(), done}},
                     std::string("abc")},
        RedirectCase{"the_code_is_percent_decoded",
                     {{browser_request("/?code=4%2F0A+b%3D&state=" + s), done}},
                     std::string("4/0A b=")},
        RedirectCase{"a_code_of_invalid_utf8_is_replaced",
                     {{browser_request("/?code=a%FFb&state=" + s), done}},
                     std::string("a\xEF\xBF\xBD"
                                 "b")},
        RedirectCase{"the_first_code_wins",
                     {{browser_request("/?code=first&code=second&state=" + s), done}},
                     std::string("first")},
        RedirectCase{"silent_connections_do_not_hold_the_redirect",
                     {held(), held(), {good(), done}},
                     std::string("abc")},
        RedirectCase{"a_stranger_beside_silent_connections_is_answered",
                     {held(),
                      {browser_request("/?code=abc&state=other"), not_found},
                      held(),
                      {good(), done}},
                     std::string("abc")},
        RedirectCase{"an_error_beside_silent_connections_cancels",
                     {held(), held(), {browser_request("/?error=access_denied&state=" + s), done}},
                     Result<std::string>(cancelled)},
        RedirectCase{"nobody_comes_back", {}, Result<std::string>(timed_out), 200ms},
        RedirectCase{"a_silent_connection_cannot_stretch_the_limit",
                     {{"", "", "", true}},
                     Result<std::string>(timed_out),
                     200ms}),
    [](const ::testing::TestParamInfo<RedirectCase>& info) { return info.param.name; });

// The wait on a thread of its own, for tests that play the browser's side
// step by step.
class Waiting {
  public:
    // A failed listen starts no thread: the port stays 0 and the error is kept as the result.
    // Otherwise the thread is the only writer of `result_`, which is read after the join.
    explicit Waiting(RedirectLimits limits = {}) {
        auto listener = listen_on_loopback();
        if (!listener.ok()) {
            result_.emplace(listener.release_error());
            return;
        }
        port_ = listener->port;
        // `mutable` lets the lambda move the listener out of its own capture and into the wait.
        thread_ = std::thread([this, limits, listener = listener.release_value()]() mutable {
            result_.emplace(wait_for_redirect(std::move(listener), state,
                                              std::chrono::steady_clock::now() + 60s, limits));
        });
    }
    // Goes through result() to join, as a joinable thread must not be destroyed. A test that fails
    // before it sends a good redirect can be held here until the 60s deadline.
    ~Waiting() { result(); }

    std::uint16_t port() const { return port_; }
    // Blocks until the wait has ended. Later calls find the thread already joined and return the
    // same result at once.
    const Result<std::string>& result() {
        if (thread_.joinable())
            thread_.join();
        return *result_;
    }

  private:
    std::uint16_t port_ = 0;
    std::optional<Result<std::string>> result_;
    std::thread thread_;
};

// Sixteen silent connections fill the default limit. Each one more closes the oldest still open:
// the seventeenth costs open[0] its place and the eighteenth open[1].
TEST(WaitForRedirectBounds, TheOldestSilentConnectionMakesRoomForTheSeventeenth) {
    Waiting wait;
    std::vector<std::unique_ptr<testing::HeldConnection>> open;
    for (int i = 0; i < 16; ++i)
        open.push_back(std::make_unique<testing::HeldConnection>(wait.port()));
    for (const auto& connection : open)
        ASSERT_TRUE(connection->connected());

    testing::HeldConnection seventeenth(wait.port());
    // Awaited before the next connection is opened, so that each closing is tied to the arrival
    // that caused it.
    EXPECT_EQ(open[0]->answer_when_closed(), "");
    testing::HeldConnection eighteenth(wait.port());
    EXPECT_EQ(open[1]->answer_when_closed(), "");
    // The remaining fourteen must have been neither answered nor closed.
    for (std::size_t i = 2; i < open.size(); ++i)
        EXPECT_TRUE(open[i]->untouched()) << "connection " << i;

    // A spare connection may carry the redirect after all.
    seventeenth.say(good());
    EXPECT_EQ(seventeenth.answer_when_closed(), done);
    ASSERT_TRUE(wait.result().ok()) << debug_error(wait.result().error());
    EXPECT_EQ(wait.result().value(), "abc");
    // Still silent when the redirect arrives elsewhere, so it is closed without an answer as the
    // wait ends.
    EXPECT_EQ(eighteenth.answer_when_closed(), "");
}

TEST(WaitForRedirectBounds, ASilentConnectionIsClosedAndTheWaitGoesOn) {
    // The silence limit is far below the wait's own 60s, so the closing of the quiet connection
    // cannot be put down to the deadline.
    Waiting wait(RedirectLimits{.connections = 16, .silence = 200ms});
    testing::HeldConnection quiet(wait.port());
    ASSERT_TRUE(quiet.connected());
    EXPECT_EQ(quiet.answer_when_closed(), "");

    EXPECT_EQ(visit(wait.port(), good()), done);
    ASSERT_TRUE(wait.result().ok()) << debug_error(wait.result().error());
    EXPECT_EQ(wait.result().value(), "abc");
}

TEST(QueryParam, ReadsTheRequestTargetsQuery) {
    struct Case {
        std::string_view line;
        std::string_view key;
        // nullopt stands for an absent parameter, "" for one that is there with an empty value.
        std::optional<std::string> value;
    };
    // The query begins at the first `?` and a key ends at the first `=`; later ones belong to the
    // value, so `x=1?y=2` gives `1?y=2` for x. Escapes that lack two hex digits, as in `%zz%4`,
    // are kept as text.
    const Case cases[] = {
        {"GET /?a=1&b=2 HTTP/1.1", "b", "2"},
        {"GET /?a=1&b=2 HTTP/1.1", "c", std::nullopt},
        {"GET /?a=&b=2 HTTP/1.1", "a", ""},
        // A piece without "=" is no parameter, not even an empty one.
        {"GET /?a&b=2 HTTP/1.1", "a", std::nullopt},
        {"GET /?a=x=y HTTP/1.1", "a", "x=y"},
        // Keys are compared as they stand.
        {"GET /?%61=1 HTTP/1.1", "a", std::nullopt},
        {"GET /?A=1 HTTP/1.1", "a", std::nullopt},
        {"GET /?a=%zz%4 HTTP/1.1", "a", "%zz%4"},
        {"GET /path?x=1?y=2 HTTP/1.1", "x", "1?y=2"},
        // Only the request target counts, not a "?" elsewhere in the line.
        {"GET / HTTP/1.1?a=1", "a", std::nullopt},
        {"GET", "a", std::nullopt},
        {"", "a", std::nullopt},
        {"  GET \t /?a=1   HTTP/1.1", "a", "1"},
        // A no-break space separates tokens too.
        {"GET\u00A0/?a=1\u00A0HTTP/1.1", "a", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(query_param(c.line, c.key), c.value) << c.line << " / " << c.key;
}

}  // namespace
}  // namespace lkl::google
