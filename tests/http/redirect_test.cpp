#include <gtest/gtest.h>

#include "http_fixture.h"

namespace lkl::http::testing {
namespace {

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

// Two servers on 127.0.0.1 differ only in their port: for credentials that is
// another host, so a redirect from one to the other must not carry them.
TEST_F(HttpTest, AuthorizationStaysWithItsHost) {
    test::LoopbackServer other;
    other.fallback(Reply{.body = "other"});
    server.route("GET", "/same", redirect_to("/here"));
    server.route("GET", "/here", Reply{.body = "here"});
    server.route("GET", "/cross", redirect_to(other.url("/there")));

    for (const char* path : {"/same", "/cross"}) {
        Request request{.url = server.url(path)};
        request.headers.add("Authorization", "Bearer secret-token");
        request.headers.add("X-Trace", "kept");
        ASSERT_TRUE(client->send(request).ok()) << path;
    }

    auto here = server.requests();
    ASSERT_EQ(here.size(), 3u);
    EXPECT_EQ(here[1].path, "/here");
    EXPECT_EQ(here[1].header("Authorization"), "Bearer secret-token");
    auto there = other.requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].path, "/there");
    EXPECT_FALSE(there[0].header("Authorization").has_value());
    EXPECT_EQ(there[0].head.find("secret-token"), std::string::npos);
}

}  // namespace
}  // namespace lkl::http::testing
