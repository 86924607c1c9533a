/*
 * Sends requests that are malformed in one place and checks that the client refuses them with a
 * builder error. The server counts connections as well as requests, which shows that the refusal
 * comes before the connect and not merely before the first byte.
 */
#include <gtest/gtest.h>

#include "http_fixture.h"

namespace lkl::http::testing {
namespace {

// Each case spoils one part of an otherwise good request to the server.
struct BuilderCase {
    friend void PrintTo(const BuilderCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string path_or_url;  // starting with '/': a path on the server
    std::string header_value = "fine";
    std::string content_type = "application/json";
};

class BuilderError : public HttpTest, public ::testing::WithParamInterface<BuilderCase> {};

TEST_P(BuilderError, FailsBeforeAnythingIsSent) {
    const auto& param = GetParam();
    // Gives any request an answer, so that one which slipped through would succeed and fail the
    // test plainly.
    server.fallback(test::Reply{});
    // The header cases get a good server URL, so only the header can be at fault; the URL cases
    // are used as written.
    std::string url =
        param.path_or_url.starts_with('/') ? server.url(param.path_or_url) : param.path_or_url;
    Request request{.method = Method::post, .url = url};
    request.headers.add("Authorization", param.header_value);
    request.body = Body{param.content_type, "{}"};
    auto response = client->send(request);

    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::builder);
    expect_network_error(response.error(), "builder error", url);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(server.connection_count(), 0u);
}

// The NUL case states its length, 10, because a string made from the bare literal would stop at
// the NUL and hold `Bearer t`, a valid value.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderError,
    ::testing::Values(BuilderCase{"empty_url", ""},
                      BuilderCase{"relative_url", "v1/launcher/login"},
                      BuilderCase{"space_in_host", "http://127.0.0 .1/v1/launcher/login"},
                      BuilderCase{"ftp_scheme", "ftp://127.0.0.1/file"},
                      BuilderCase{"file_scheme", "file:///etc/passwd"},
                      BuilderCase{"crlf_in_header", "/ok", "Bearer t\r\nX-Injected: yes"},
                      BuilderCase{"lf_in_header", "/ok", "Bearer t\nX-Injected: yes"},
                      BuilderCase{"nul_in_header", "/ok", std::string("Bearer t\0u", 10)},
                      BuilderCase{"escape_in_header", "/ok", "Bearer \x1b[2J"},
                      BuilderCase{"crlf_in_content_type", "/ok", "fine", "text/plain\r\nX: y"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table varies only values, so the name, spoiled here by a space, is tried separately.
TEST_F(HttpTest, BadHeaderNameIsABuilderError) {
    Request request{.url = server.url("/ok")};
    request.headers.add("X Bad", "value");
    auto response = client->send(request);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().kind, HttpErrorKind::builder);
    EXPECT_EQ(server.connection_count(), 0u);
}

}  // namespace
}  // namespace lkl::http::testing
