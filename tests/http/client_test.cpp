/*
 * Runs the HTTP client against a local server and checks both sides: what the caller gets back,
 * and which requests and connections reached the server. A test usually gives the server a Reply
 * for a route, sends, and compares the response or error with the server's log. Where no valid
 * response ever began, the error is of kind `request` and has no status; a body that breaks off or
 * grows too large gives kind `body`. Some tests rely on the client keeping its connection from one
 * request to the next, so the order of their sends matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include "core/text.h"
#include "http_fixture.h"
#include "support/memory_growth.h"

namespace lkl::http::testing {
namespace {

using test::Framing;
using test::Reply;

struct ReasonCase {
    friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.status; }
    int status;
    const char* server_phrase;
    const char* reason;
};

class ReasonPhrase : public HttpTest, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(ReasonPhrase, StandardPhraseReplacesTheServers) {
    server.route("GET", "/r",
                 Reply{.status = GetParam().status, .reason = GetParam().server_phrase});
    auto response = get("/r");
    ASSERT_TRUE(response.ok()) << response.error().detail;
    EXPECT_EQ(response->status, GetParam().status);
    EXPECT_EQ(response->reason, GetParam().reason);
}

// The status number alone decides the phrase: 413 goes out as `Content Too Large` and is read back
// as `Payload Too Large`, and an empty phrase is filled in. 599 has no standard phrase and gets
// the placeholder, not the server's words.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReasonPhrase,
    ::testing::Values(ReasonCase{200, "Everything Fine", "OK"},
                      ReasonCase{404, "Nope", "Not Found"},
                      ReasonCase{413, "Content Too Large", "Payload Too Large"},
                      ReasonCase{500, "", "Internal Server Error"},
                      ReasonCase{599, "Custom Trouble", "<unknown status code>"}));

TEST_F(HttpTest, ResponseHeadersAreFoundWhateverTheirCase) {
    server.route("GET", "/h",
                 Reply{.headers = {{"X-Thing", "one"},
                                   {"x-thing", "two"},
                                   {"Content-Type", "application/json"}},
                       .body = "{}"});
    auto response = get("/h");
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->headers.get("content-type"), "application/json");
    // Of several fields with one name, `get` gives the first.
    EXPECT_EQ(response->headers.get("X-THING"), "one");
    // A repeated field is kept, each copy in the order it came.
    std::vector<std::string> things;
    for (const auto& field : response->headers)
        if (equals_ignore_ascii_case(field.name, "x-Thing"))
            things.push_back(field.value);
    EXPECT_EQ(things, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(response->headers.contains("X-Missing"));
}

struct FramingCase {
    friend void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Framing framing;
    std::size_t chunk_size;
};

class BodyFraming : public HttpTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(BodyFraming, WholeBodyArrivesWithOrWithoutALength) {
    std::string body(100'000, '\0');
    // As 7 and 256 share no factor, i * 7 passes through all 256 byte values before it repeats.
    // The body therefore holds NUL, CR and LF, which must not end it, and a lost or doubled piece
    // would shift the pattern.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    server.route(
        "GET", "/b",
        Reply{.body = body, .framing = GetParam().framing, .chunk_size = GetParam().chunk_size});
    auto response = get("/b");
    ASSERT_TRUE(response.ok()) << response.error().detail;
    EXPECT_EQ(response->body, body);
}

// Neither chunk size divides the 100,000 bytes evenly, so a short last chunk is covered: 4096
// gives 25 chunks with 1,696 bytes in the last, and 61 gives 1,640 with 21 in the last.
INSTANTIATE_TEST_SUITE_P(Framings, BodyFraming,
                         ::testing::Values(FramingCase{"length", Framing::content_length, 0},
                                           FramingCase{"chunked", Framing::chunked, 4096},
                                           FramingCase{"chunked_small", Framing::chunked, 61},
                                           FramingCase{"close", Framing::close_delimited, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DropCase {
    friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Framing framing;
};

class DroppedConnection : public HttpTest, public ::testing::WithParamInterface<DropCase> {};

// The connection ends after 300 of the 1,000 bytes. The status line has arrived by then, so the
// error can still report 200.
TEST_P(DroppedConnection, IsABodyErrorThatKeepsTheStatus) {
    server.route(
        "GET", "/d",
        Reply{.body = std::string(1000, 'x'), .framing = GetParam().framing, .drop_after = 300});
    auto response = get("/d");
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::body);
    EXPECT_EQ(response.error().status, 200);
    expect_network_error(response.error(), "request or response body error", server.url("/d"));
}

// A body delimited by the close is left out, since there the end of the connection is the end of
// the body and a drop could not be told from a whole answer.
INSTANTIATE_TEST_SUITE_P(Framings, DroppedConnection,
                         ::testing::Values(DropCase{"length", Framing::content_length},
                                           DropCase{"chunked", Framing::chunked}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BoundCase {
    friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::size_t size;
    Framing framing;
    bool endless;
    // Whether the body should arrive; otherwise the case expects a body error.
    bool whole;
};

class MemoryBound : public HttpTest, public ::testing::WithParamInterface<BoundCase> {};

// An answer read whole ends at the bound however it is framed, also when it
// never ends; one of exactly the bound's size still arrives whole.
TEST_P(MemoryBound, AnAnswerPastTheBoundIsABodyError) {
    const BoundCase& c = GetParam();
    server.route(
        "GET", "/big",
        Reply{.body = std::string(c.size, 'y'), .framing = c.framing, .endless = c.endless});
    auto response = get("/big");
    if (c.whole) {
        ASSERT_TRUE(response.ok()) << response.error().detail;
        EXPECT_EQ(response->body.size(), kLargestBodyInMemory);
        return;
    }
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::body);
    EXPECT_EQ(response.error().status, 200);
    expect_network_error(response.error(), "request or response body error", server.url("/big"));
    // The client hung up soon after the bound: what went out is the bound
    // and what the two sockets' buffers held, not an endless stream.
    EXPECT_LT(server.body_bytes_sent()["/big"], 2 * kLargestBodyInMemory);
}

// The first two rows stand on either side of the limit: the bound itself passes and one byte more
// fails. The endless rows announce no length, so the client can find the excess only by counting
// what it receives.
INSTANTIATE_TEST_SUITE_P(
    Answers, MemoryBound,
    ::testing::Values(
        BoundCase{"exactly_the_bound", kLargestBodyInMemory, Framing::content_length, false, true},
        BoundCase{"one_byte_more", kLargestBodyInMemory + 1, Framing::content_length, false, false},
        BoundCase{"endless_chunked", 64 * 1024, Framing::chunked, true, false},
        BoundCase{"endless_until_close", 64 * 1024, Framing::close_delimited, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Trailers without end after a whole body end the request with the body
// error at their bound, those of the final answer and those of a redirect
// followed on, whose body is read to its end first; the client holds no more
// than the bound meanwhile, with either client's limits. Measured in a child
// of the test's own.
TEST_F(HttpTest, EndlessTrailersEndTheRequestWithTheBodyError) {
    // 67,108,864 bytes, the most the child's memory may grow while the request runs.
    constexpr std::uint64_t bound = std::uint64_t{64} * 1024 * 1024;
    // Trailers exist only in chunked framing, after the last chunk, so both this reply and the
    // redirect are chunked.
    Reply final_answer{.body = "whole", .framing = Framing::chunked};
    final_answer.endless_trailers = true;
    Reply moved{.status = 307,
                .headers = {{"Location", "/end"}},
                .body = "moved",
                .framing = Framing::chunked};
    moved.endless_trailers = true;
    server.route("GET", "/whole", final_answer);
    server.route("GET", "/moved", moved);
    // Has a good answer, so that a redirect followed after all would return `ok` and fail the
    // comparison.
    server.route("GET", "/end", Reply{.body = "never reached"});
    struct Row {
        const char* path;
        ClientConfig config;
        // The status the error should carry: 200 when the final answer's trailers fail, none when
        // it is the redirect's.
        std::optional<int> status;
    };
    for (const Row& row : {
             Row{"/whole", short_config(), 200},
             Row{"/whole", download_config(), 200},
             Row{"/moved", short_config(), std::nullopt},
         }) {
        SCOPED_TRACE(row.path);
        // The outcome is put into one line of text, so that the parent can compare code, message
        // and status together, as in `network: request or response body error, status 200`.
        auto growth = test::peak_growth_in_child(
            [&] {
                // The client is made inside the measured function, so the memory it takes counts
                // towards the growth.
                auto response = make(row.config)->send(Request{.url = server.url(row.path)});
                if (response.ok())
                    return std::string("ok");
                Error error = error_from_http(response.error());
                std::optional<int> status = response.error().status;
                return error.code() + ": " + error.message + ", status " +
                       (status ? std::to_string(*status) : "none");
            },
            bound);
        std::cout << row.path << ": peak growth " << growth.peak / 1024 << " KiB\n";
        ASSERT_TRUE(growth.result) << "grew past " << bound << " bytes";
        EXPECT_EQ(*growth.result, "network: request or response body error, status " +
                                      (row.status ? std::to_string(*row.status) : "none"));
        EXPECT_LT(growth.peak, bound);
    }
    // One request for each of the three rows; a redirect followed on would add a fourth.
    EXPECT_EQ(server.requests().size(), 3u) << "nothing followed on to /end";
}

TEST_F(HttpTest, ConnectionClosedBeforeTheStatusLineIsASendError) {
    // The server closes without sending anything, so there is no status for the error to report.
    server.route("GET", "/gone", Reply{.hang_up = true});
    auto response = get("/gone");
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::request);
    EXPECT_FALSE(response.error().status.has_value());
    expect_network_error(response.error(), "error sending request", server.url("/gone"));
}

// curl gives an answer that never became an HTTP response the code it gives a
// Location's refused scheme; only the Location's is a redirect's failure, and
// this one is a send error whether it came at once or after a redirect, for a
// request that goes anywhere and for one that keeps to its origin.
TEST_F(HttpTest, AnAnswerThatNeverBecameAnHttpResponseIsASendError) {
    const std::pair<const char*, const char*> answers[] = {
        {"no status line (HTTP/0.9)", "just a body\r\n"},
        {"a status of 2000", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"},
        {"a status of 20", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n"},
        {"a status of 099", "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n"},
        {"a Shoutcast status line", "ICY 200 OK\r\nContent-Length: 0\r\n\r\n"},
    };
    // Leads to the same raw bytes by way of a valid first answer. Its 302 must not turn up as the
    // status of the error.
    server.route("GET", "/moved", Reply{.status = 302, .headers = {{"Location", "/raw"}}});
    for (const auto& [label, bytes] : answers) {
        // Replaces the reply of the round before; /moved points at the path and needs no change.
        server.route("GET", "/raw", Reply{.raw = bytes});
        for (const char* path : {"/raw", "/moved"}) {
            for (bool credentials : {false, true}) {
                SCOPED_TRACE(std::string(label) + ", asked at " + path +
                             (credentials ? " with a credential" : ""));
                Request request{.url = server.url(path)};
                if (credentials)
                    request.headers.set("Authorization", "Bearer token");
                auto response = client->send(request);
                ASSERT_FALSE(response.ok());
                EXPECT_EQ(response.error().kind, HttpErrorKind::request) << response.error().detail;
                EXPECT_FALSE(response.error().status.has_value());
                // After a redirect too, the error names the URL that was asked for: with /moved it
                // is /moved, not /raw.
                expect_network_error(response.error(), "error sending request", server.url(path));
            }
        }
    }
}

TEST_F(HttpTest, UserAgentIsTheLaunchers) {
    server.route("GET", "/ua", Reply{});
    ASSERT_TRUE(get("/ua").ok());
    // A client with the default config sends no User-Agent at all, which shows that the name comes
    // from the fixture's config and that no default of curl's gets through.
    auto plain = make(ClientConfig{});
    ASSERT_TRUE(plain->send(Request{.url = server.url("/ua")}).ok());

    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].header_values("User-Agent"), std::vector<std::string>{"zo-zazerede/0.2.3"});
    EXPECT_FALSE(log[1].header("User-Agent").has_value());
}

struct MethodCase {
    friend void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Method method;
    std::optional<Body> body;
    const char* wire_method;
    // The header expected on the wire; nullopt means that it must be absent, which is not the same
    // as "0".
    std::optional<std::string> content_length;
};

class RequestBytes : public HttpTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(RequestBytes, MethodHeadersAndBodyGoOutExactly) {
    const auto& param = GetParam();
    // A 204 has no body, so the one answer suits all the methods in the table, HEAD included.
    server.fallback(Reply{.status = 204});
    // The escape in the query has to reach the server as `a%20b`, neither decoded nor escaped a
    // second time.
    Request request{.method = param.method, .url = server.url("/v1/launcher/login?pack=a%20b")};
    request.headers.add("Authorization", "Bearer tok.en");
    // An empty value needs care with curl, which drops a header given as `Name:` with nothing
    // after it and wants `Name;` for an empty one. The field has to arrive present and empty.
    request.headers.add("X-Empty", "");
    request.body = param.body;
    auto response = client->send(request);
    ASSERT_TRUE(response.ok()) << response.error().detail;
    EXPECT_EQ(response->status, 204);

    auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& sent = log[0];
    EXPECT_EQ(sent.method, param.wire_method);
    EXPECT_EQ(sent.path, "/v1/launcher/login");
    EXPECT_EQ(sent.query, "pack=a%20b");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok.en");
    EXPECT_EQ(sent.header("X-Empty"), "");
    // curl may add `Expect: 100-continue` to a large body by itself and then hold the body back
    // while it waits for the server's go-ahead.
    EXPECT_FALSE(sent.header("Expect").has_value());
    EXPECT_EQ(sent.header("Content-Length"), param.content_length);
    EXPECT_EQ(sent.body, param.body ? param.body->bytes : "");
    if (param.body)
        EXPECT_EQ(sent.header("Content-Type"), param.body->content_type);
    else
        EXPECT_FALSE(sent.header("Content-Type").has_value());
}

// The backslash and the inner quote must cross unchanged, as the body is compared byte for byte.
const std::string kLogin = R"({"login":"a","password":"p\"q"})";
const std::string kLarge(200'000, 'z');
const std::string kSkin = R"({"png":"x","slim":true})";

// Without a body, POST still states a length of 0, while GET, HEAD and DELETE send no
// Content-Length. The expected lengths are taken from the strings themselves, so the bodies can be
// edited freely.
INSTANTIATE_TEST_SUITE_P(
    Methods, RequestBytes,
    ::testing::Values(MethodCase{"get", Method::get, std::nullopt, "GET", std::nullopt},
                      MethodCase{"head", Method::head, std::nullopt, "HEAD", std::nullopt},
                      MethodCase{"delete", Method::del, std::nullopt, "DELETE", std::nullopt},
                      MethodCase{"post_empty", Method::post, std::nullopt, "POST", "0"},
                      MethodCase{"post_json", Method::post, Body{"application/json", kLogin},
                                 "POST", std::to_string(kLogin.size())},
                      MethodCase{"post_large", Method::post,
                                 Body{"application/octet-stream", kLarge}, "POST",
                                 std::to_string(kLarge.size())},
                      MethodCase{"put_json", Method::put, Body{"application/json", kSkin}, "PUT",
                                 std::to_string(kSkin.size())}),
    [](const auto& info) { return std::string(info.param.name); });

// The client has to read each answer to its end and keep the connection open; if it closed or
// abandoned it, the count of connections would rise with the requests.
TEST_F(HttpTest, SequentialRequestsReuseOneConnection) {
    server.route("GET", "/k", Reply{.body = "k"});
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(get("/k").ok());
    EXPECT_EQ(server.request_count(), 5u);
    EXPECT_EQ(server.connection_count(), 1u);
}

// A server that sends more than its Content-Length leaves bytes on the
// connection. curl 7.88 may reuse such a connection (when it read the answer
// without them, its check before a reuse takes them for a live connection);
// the next answer read from it then fails, and those bytes never pass for an
// answer. The request after that has a connection of its own.
TEST_F(HttpTest, ExtraBytesLeftOnAConnectionNeverBecomeTheNextAnswer) {
    // The length is set by hand to 3 while 12 bytes are sent, which leaves the 9 bytes of ` and
    // more` behind on the connection.
    server.route("GET", "/short",
                 Reply{.headers = {{"Content-Length", "3"}}, .body = "abc and more"});
    server.route("GET", "/next", Reply{.body = "next"});
    auto first = get("/short");
    ASSERT_TRUE(first.ok()) << first.error().detail;
    EXPECT_EQ(first->body, "abc");
    auto second = get("/next");
    // Both outcomes are allowed here: an error if the old connection was reused, `next` if it was
    // not. Only a success with another body is wrong.
    if (second.ok()) {
        EXPECT_EQ(second->body, "next");
    }
    // The connection with the leftover bytes must be gone by now, so this request has no excuse to
    // fail.
    auto third = get("/next");
    ASSERT_TRUE(third.ok()) << third.error().detail;
    EXPECT_EQ(third->body, "next");
}

TEST_F(HttpTest, OneClientServesManyThreadsAtOnce) {
    // Echoes the path, so an answer that reached the wrong thread would show. With 5 bytes to a
    // chunk, a path such as `/t11/9` comes in two pieces.
    server.fallback([](const test::RecordedRequest& request) {
        return Reply{.body = request.path, .framing = Framing::chunked, .chunk_size = 5};
    });
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        // `t` is captured by value because the loop changes it while the threads run; by reference
        // they would race on it and build wrong paths.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                auto response = client->send(Request{.url = server.url(path)});
                if (response.ok() && response->body == path)
                    ++good;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 12 threads with 10 requests each. The server's count must match exactly, so a request sent
    // again behind the caller's back fails the test too.
    EXPECT_EQ(good.load(), 120);
    EXPECT_EQ(server.request_count(), 120u);
}

}  // namespace
}  // namespace lkl::http::testing

namespace lkl::http::testing {
namespace {

// curl sends a request again on a new connection when a reused one closes
// before any answer. For a request that changes something on the server (a
// sign-in, a registration) that second copy must never go out.
TEST_F(HttpTest, ARequestThatChangesSomethingIsNeverSentTwice) {
    struct Case {
        Method method;
        const char* name;
        // The warm-up and the one that was hung up on; a silent repeat would make it 3.
        std::size_t expected_requests;
    } cases[] = {
        {Method::post, "POST", 2},
        {Method::put, "PUT", 2},
        {Method::del, "DELETE", 2},
    };
    for (const auto& c : cases) {
        // Each method's count starts from zero, as the expected number covers its own two requests
        // only.
        server.clear_log();
        server.route(c.name, "/once", Reply{.body = "{}"});
        Request warm_up{
            .method = c.method, .url = server.url("/once"), .body = Body{"application/json", "{}"}};
        // This success is what puts a reusable connection in place. On a new connection curl would
        // not repeat the request anyway, and the test would prove nothing.
        ASSERT_TRUE(client->send(warm_up).ok());
        // Changed only after the warm-up was answered, so the hang-up meets the reused connection.
        server.route(c.name, "/once", Reply{.hang_up = true});
        auto second = client->send(warm_up);
        EXPECT_FALSE(second.ok()) << c.name;
        EXPECT_EQ(server.request_count(), c.expected_requests) << c.name;
    }
}

}  // namespace
}  // namespace lkl::http::testing
