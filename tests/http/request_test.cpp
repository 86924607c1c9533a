/*
 * Pins which URLs and headers a request may carry, with one table and one parameterised test for
 * each. normalize_url gives back a rewritten URL or an error of the builder kind, and its rows
 * cover both outcomes. The header checks only answer yes or no, so a header row is valid when its
 * name and its value both pass.
 */
#include <gtest/gtest.h>

#include "http/request.h"

namespace lkl::http {
namespace {

struct UrlCase {
    friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    const char* input;
    const char* normalized;  // nullptr: refused
};

class NormalizeUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(NormalizeUrl, AcceptsOnlyAbsoluteHttpUrls) {
    auto result = normalize_url(GetParam().input);
    // A null expectation selects the refusal branch. ASSERT is needed in both branches, since the
    // line after it reads the error or the value, and only one of them is there.
    if (!GetParam().normalized) {
        ASSERT_FALSE(result.ok()) << *result;
        EXPECT_EQ(result.error().kind, HttpErrorKind::builder);
    } else {
        ASSERT_TRUE(result.ok()) << result.error().detail;
        EXPECT_EQ(*result, GetParam().normalized);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, NormalizeUrl,
    ::testing::Values(
        UrlCase{"loopback_with_port", "http://127.0.0.1:8080/v1/launcher/login",
                "http://127.0.0.1:8080/v1/launcher/login"},
        UrlCase{"host_only", "https://larkspire.example.net", "https://larkspire.example.net/"},
        UrlCase{"scheme_in_capitals", "HTTP://Example.net/a", "http://Example.net/a"},
        // Encoded the way a browser would, so file names with spaces still work.
        UrlCase{"space_in_path", "http://h.example/files/My Mod.jar",
                "http://h.example/files/My%20Mod.jar"},
        UrlCase{"space_in_query", "http://h.example/a?q=a b", "http://h.example/a?q=a%20b"},
        UrlCase{"utf8_in_path", "http://h.example/\xC3\xBC", "http://h.example/%C3%BC"},
        UrlCase{"escape_kept", "http://h.example/a%20b", "http://h.example/a%20b"},
        UrlCase{"empty", "", nullptr}, UrlCase{"path_only", "/v1/launcher/login", nullptr},
        UrlCase{"no_scheme", "larkspire.example.net/v1", nullptr},
        UrlCase{"no_host", "http://", nullptr},
        UrlCase{"space_in_host", "http://exa mple.net/", nullptr},
        UrlCase{"ftp", "ftp://h.example/file", nullptr},
        UrlCase{"file", "file:///etc/passwd", nullptr},
        UrlCase{"javascript", "javascript:alert(1)", nullptr},
        UrlCase{"port_out_of_range", "http://h.example:99999/", nullptr},
        UrlCase{"crlf_in_path", "http://h.example/a\r\nX-Injected: 1", nullptr},
        UrlCase{"leading_space", " http://h.example/", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct HeaderCase {
    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.row; }
    // Labels the test, because the header name itself may be empty or hold characters that a test
    // name can't.
    const char* row;
    const char* name;
    // A std::string because one row holds a zero byte: as a C string, "Bearer a\0b" would end
    // after "Bearer a" and pass as valid.
    std::string value;
    bool valid;
};

class HeaderValidation : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValidation, RefusesWhatCouldBreakTheHeaderBlock) {
    const auto& param = GetParam();
    // The result does not tell which check refused, so each invalid row breaks just one half and
    // leaves the other acceptable.
    EXPECT_EQ(valid_header_name(param.name) && valid_header_value(param.value), param.valid);
}

// The length 10 in the nul row counts the zero byte and the "b" after it. Bytes above 0x7F pass,
// as in the UTF-8 row, while control characters are refused, tab included. An empty value is fine,
// an empty name is not.
INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderValidation,
    ::testing::Values(HeaderCase{"token_value", "Authorization", "Bearer abc.def-123", true},
                      HeaderCase{"empty_value", "X-Empty", "", true},
                      HeaderCase{"utf8_value", "X-Latin", "caf\xC3\xA9", true},
                      HeaderCase{"crlf", "Authorization", "Bearer a\r\nX-Injected: 1", false},
                      HeaderCase{"lf", "Authorization", "Bearer a\nb", false},
                      HeaderCase{"cr", "Authorization", "Bearer a\rb", false},
                      HeaderCase{"nul", "Authorization", std::string("Bearer a\0b", 10), false},
                      HeaderCase{"tab", "Authorization", "Bearer a\tb", false},
                      HeaderCase{"del", "Authorization", "Bearer a\x7F", false},
                      HeaderCase{"escape", "Authorization", "Bearer a\x1B", false},
                      HeaderCase{"empty_name", "", "value", false},
                      HeaderCase{"space_in_name", "Bad Name", "value", false},
                      HeaderCase{"colon_in_name", "Bad:Name", "value", false},
                      HeaderCase{"token_name", "X-Ok_Name.1~", "value", true}),
    [](const auto& info) { return std::string(info.param.row); });

}  // namespace
}  // namespace lkl::http
