#include <gtest/gtest.h>

#include "http_fixture.h"

namespace lkl::http::testing {
namespace {

// The request line's method, as the loopback server logs it.
std::string method_name(Method method) {
    switch (method) {
        case Method::get:
            return "GET";
        case Method::post:
            return "POST";
        case Method::put:
            return "PUT";
        case Method::del:
            return "DELETE";
        case Method::head:
            return "HEAD";
    }
    return "?";
}

using test::RecordedRequest;
using test::Reply;

Reply redirect_to(std::string location, int status = 302) {
    return Reply{.status = status, .headers = {{"Location", std::move(location)}}};
}

TEST_F(HttpTest, RedirectIsFollowedToTheFinalAnswer) {
    server.route("GET", "/start", redirect_to("/end"));
    server.route("GET", "/end", Reply{.headers = {{"X-Final", "yes"}}, .body = "done"});
    auto response = get("/start");
    ASSERT_TRUE(response.ok()) << response.error().detail;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "done");
    EXPECT_EQ(response->headers.get("X-Final"), "yes");
    EXPECT_FALSE(response->headers.contains("Location"));
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(HttpTest, SeeOtherAfterPostFetchesWithGet) {
    server.route("POST", "/form", redirect_to("/result", 303));
    server.route("GET", "/result", Reply{.body = "ok"});
    auto response = client->send(Request{
        .method = Method::post, .url = server.url("/form"), .body = Body{"text/plain", "x"}});
    ASSERT_TRUE(response.ok());
    auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].body, "");
}

struct HopCase {
    friend void PrintTo(const HopCase& c, std::ostream* os) { *os << c.hops; }
    int hops;
    bool ok;
};

class RedirectLimit : public HttpTest, public ::testing::WithParamInterface<HopCase> {};

TEST_P(RedirectLimit, AllowsTenRedirects) {
    // /hop/N answers with a redirect to /hop/N-1 until /hop/0 answers 200.
    server.fallback([](const RecordedRequest& request) {
        int left = std::stoi(request.path.substr(5));
        if (left == 0)
            return Reply{.body = "arrived"};
        return redirect_to("/hop/" + std::to_string(left - 1));
    });
    std::string url = server.url("/hop/" + std::to_string(GetParam().hops));
    auto response = client->send(Request{.url = url});
    if (GetParam().ok) {
        ASSERT_TRUE(response.ok()) << response.error().detail;
        EXPECT_EQ(response->body, "arrived");
    } else {
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(response.error().kind, HttpErrorKind::redirect);
        expect_network_error(response.error(), "error following redirect", url);
    }
}

INSTANTIATE_TEST_SUITE_P(Hops, RedirectLimit,
                         ::testing::Values(HopCase{1, true}, HopCase{10, true}, HopCase{11, false},
                                           HopCase{25, false}));

struct SchemeCase {
    friend void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* location;
};

class RedirectScheme : public HttpTest, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(RedirectScheme, OnlyHttpAndHttpsAreFollowed) {
    server.route("GET", "/away", redirect_to(GetParam().location));
    auto response = get("/away");
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::redirect);
    expect_network_error(response.error(), "error following redirect", server.url("/away"));
    EXPECT_EQ(server.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Schemes, RedirectScheme,
                         ::testing::Values(SchemeCase{"ftp", "ftp://127.0.0.1/file"},
                                           SchemeCase{"file", "file:///etc/passwd"},
                                           SchemeCase{"gopher", "gopher://127.0.0.1/"},
                                           SchemeCase{"dict", "dict://127.0.0.1/x"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a body or a credential a request follows a redirect anywhere http
// or https reaches, another host included.
TEST_F(HttpTest, APlainGetFollowsToAnotherHost) {
    test::LoopbackServer other;
    other.route("GET", "/there", Reply{.body = "other"});
    server.route("GET", "/away", redirect_to(other.url("/there")));
    auto response = get("/away");
    ASSERT_TRUE(response.ok()) << response.error().detail;
    EXPECT_EQ(response->body, "other");
    EXPECT_EQ(other.request_count(), 1u);
}

const std::string kPassword = R"({"login":"Steve","password":"secret"})";

struct KeptCase {
    friend void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    Method method;
    bool body;
    bool authorization;
    int status;
};

Request kept_request(const KeptCase& c, std::string url) {
    Request request{.method = c.method, .url = std::move(url)};
    if (c.body)
        request.body = Body{"application/json", kPassword};
    if (c.authorization)
        request.headers.add("Authorization", "Bearer secret-token");
    return request;
}

class RedirectWithBodyOrCredentials : public HttpTest,
                                      public ::testing::WithParamInterface<KeptCase> {};

// Two servers on 127.0.0.1 differ only in their port, which makes them two
// origins: what the player sent to one never goes on to the other, and the
// other is not even connected to.
TEST_P(RedirectWithBodyOrCredentials, IsRefusedToAnotherOrigin) {
    const KeptCase& c = GetParam();
    test::LoopbackServer other;
    other.fallback(Reply{.body = "other"});
    server.fallback(redirect_to(other.url("/there"), c.status));
    std::string url = server.url("/login");
    auto response = client->send(kept_request(c, url));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::redirect);
    expect_network_error(response.error(), "error following redirect", url);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(other.connection_count(), 0u);
}

// Within the origin the redirect is followed; a 307 or a 308 sends the same
// method with the same body again, and the credential goes along.
TEST_P(RedirectWithBodyOrCredentials, IsFollowedWithinItsOrigin) {
    const KeptCase& c = GetParam();
    for (std::string location : {std::string("/moved"), server.url("/moved")}) {
        server.clear_log();
        server.route(method_name(c.method), "/login", redirect_to(location, c.status));
        server.fallback(Reply{.body = "arrived"});
        auto response = client->send(kept_request(c, server.url("/login")));
        ASSERT_TRUE(response.ok()) << location << ": " << response.error().detail;
        EXPECT_EQ(response->body, "arrived");
        auto log = server.requests();
        ASSERT_EQ(log.size(), 2u) << location;
        EXPECT_EQ(log[1].path, "/moved");
        bool resent = c.status == 307 || c.status == 308;
        if (resent) {
            EXPECT_EQ(log[1].method, method_name(c.method));
            EXPECT_EQ(log[1].body, c.body ? kPassword : "");
        }
        if (c.authorization) {
            EXPECT_EQ(log[1].header("Authorization"), "Bearer secret-token");
        }
    }
}

// Up to TLS on the same host and port the redirect is followed: the server
// here speaks no TLS, so the request fails in the handshake (which the
// connect limit, short here, ends) as a send error, not as a refused
// redirect, once it has connected there. TLS on another port is another
// peer: refused, and not connected to.
TEST_P(RedirectWithBodyOrCredentials, IsFollowedUpToTlsOnTheSamePortOnly) {
    const KeptCase& c = GetParam();
    ClientConfig config = short_config();
    config.connect_timeout = std::chrono::milliseconds(500);
    auto impatient = make(config);
    test::LoopbackServer other;
    for (test::LoopbackServer* there : {&server, &other}) {
        bool followed = there == &server;
        std::string location = "https://127.0.0.1:" + std::to_string(there->port()) + "/moved";
        // A connection of its own for each request, so the count tells them apart.
        Reply moved = redirect_to(location, c.status);
        moved.close = true;
        server.fallback(moved);
        std::size_t connections = there->connection_count();
        std::string url = server.url("/login");
        auto response = impatient->send(kept_request(c, url));
        ASSERT_FALSE(response.ok()) << location;
        EXPECT_EQ(response.error().kind,
                  followed ? HttpErrorKind::request : HttpErrorKind::redirect)
            << location;
        expect_network_error(response.error(),
                             followed ? "error sending request" : "error following redirect", url);
        // The server counts the request's own connection as well.
        EXPECT_EQ(there->connection_count(), connections + (followed ? 2 : 0)) << location;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RedirectWithBodyOrCredentials,
    ::testing::Values(KeptCase{"post_body_307", Method::post, true, false, 307},
                      KeptCase{"post_body_308", Method::post, true, false, 308},
                      KeptCase{"post_body_302", Method::post, true, false, 302},
                      KeptCase{"put_body_307", Method::put, true, true, 307},
                      KeptCase{"post_bearer_without_body_307", Method::post, false, true, 307},
                      KeptCase{"get_bearer_302", Method::get, false, true, 302},
                      KeptCase{"delete_bearer_308", Method::del, false, true, 308}),
    [](const auto& info) { return std::string(info.param.name); });

// Where a Location leads, judged as a request with a body or credentials
// judges it: the origin (scheme, host and port) it resolves to against the
// one the request is at. It may stay, or go up from http to https on the same
// host, keeping its port or going from http's default to https's; never down
// from https to http, never to another host or port.
TEST(RedirectOrigin, ALocationStaysOrGoesUpToTlsOnTheSameHost) {
    struct Row {
        const char* from;
        const char* location;
        bool followed;
    };
    for (const Row& row : {
             Row{"https://h.example/a", "/b", true},
             Row{"https://h.example/a/b", "c?d=1", true},
             Row{"https://h.example/a", "//h.example/b", true},
             Row{"https://h.example/a", "https://H.Example/b", true},
             Row{"https://h.example/a", "https://h.example:443/b", true},
             Row{"http://h.example:80/a", "http://h.example/b", true},
             Row{"http://h.example/a", "https://h.example/b", true},
             Row{"http://h.example:80/a", "https://H.EXAMPLE:443/b", true},
             Row{"http://h.example:8080/a", "https://h.example:8080/b", true},
             Row{"http://h.example:443/a", "https://h.example/b", true},
             Row{"http://h.example/a", "https://h.example:80/b", true},
             Row{"http://127.0.0.1:8080/a", "https://127.0.0.1:8080/b", true},
             Row{"https://h.example/a", "http://h.example/b", false},
             Row{"https://h.example/a", "http://h.example:443/b", false},
             Row{"https://h.example:8080/a", "http://h.example:8080/b", false},
             Row{"http://h.example/a", "https://h.example:8443/b", false},
             Row{"http://h.example:8080/a", "https://h.example/b", false},
             Row{"http://h.example:8080/a", "https://h.example:8443/b", false},
             Row{"http://h.example/a", "https://other.example/b", false},
             Row{"http://h.example/a", "https://h.example.evil/b", false},
             Row{"http://127.0.0.1:8080/a", "https://localhost:8080/a", false},
             Row{"https://h.example/a", "https://h.example:8443/b", false},
             Row{"https://h.example/a", "//other.example/b", false},
             Row{"https://h.example/a", "https://h.example.evil/b", false},
             Row{"https://h.example/a", "https://h.example@evil.example/b", false},
             Row{"http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},
             Row{"http://127.0.0.1:8080/a", "http://localhost:8080/a", false},
         }) {
        auto next = resolve_reference(row.from, row.location);
        ASSERT_TRUE(next.has_value()) << row.from << " " << row.location;
        auto from = url_origin(row.from);
        auto to = url_origin(*next);
        ASSERT_TRUE(from.has_value()) << row.from;
        ASSERT_TRUE(to.has_value()) << *next;
        EXPECT_EQ(may_follow(*from, *to), row.followed) << row.from << " -> " << *next;
    }
}

}  // namespace
}  // namespace lkl::http::testing
