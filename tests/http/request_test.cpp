#include <gtest/gtest.h>

#include "http/request.h"

namespace lkl::http {
namespace {

struct UrlCase {
    friend void PrintTo(const UrlCase& c, std::ostream* os) {
        *os << ::testing::PrintToString(std::string(c.input));
    }
    const char* input;
    const char* normalized;  // nullptr: refused
};

class NormalizeUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(NormalizeUrl, AcceptsOnlyAbsoluteHttpUrls) {
    auto result = normalize_url(GetParam().input);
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
        UrlCase{"http://127.0.0.1:8080/v1/launcher/login",
                "http://127.0.0.1:8080/v1/launcher/login"},
        UrlCase{"https://larkspire.example.net", "https://larkspire.example.net/"},
        UrlCase{"HTTP://Example.net/a", "http://Example.net/a"},
        // Encoded the way a browser would, so file names with spaces still work.
        UrlCase{"http://h.example/files/My Mod.jar", "http://h.example/files/My%20Mod.jar"},
        UrlCase{"http://h.example/a?q=a b", "http://h.example/a?q=a%20b"},
        UrlCase{"http://h.example/\xC3\xBC", "http://h.example/%C3%BC"},
        UrlCase{"http://h.example/a%20b", "http://h.example/a%20b"}, UrlCase{"", nullptr},
        UrlCase{"/v1/launcher/login", nullptr}, UrlCase{"larkspire.example.net/v1", nullptr},
        UrlCase{"http://", nullptr}, UrlCase{"http://exa mple.net/", nullptr},
        UrlCase{"ftp://h.example/file", nullptr}, UrlCase{"file:///etc/passwd", nullptr},
        UrlCase{"javascript:alert(1)", nullptr}, UrlCase{"http://h.example:99999/", nullptr},
        UrlCase{"http://h.example/a\r\nX-Injected: 1", nullptr},
        UrlCase{" http://h.example/", nullptr}));

struct HeaderCase {
    friend void PrintTo(const HeaderCase& c, std::ostream* os) {
        *os << ::testing::PrintToString(c.value);
    }
    const char* name;
    std::string value;
    bool valid;
};

class HeaderValidation : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValidation, RefusesWhatCouldBreakTheHeaderBlock) {
    const auto& param = GetParam();
    EXPECT_EQ(valid_header_name(param.name) && valid_header_value(param.value), param.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, HeaderValidation,
    ::testing::Values(HeaderCase{"Authorization", "Bearer abc.def-123", true},
                      HeaderCase{"X-Empty", "", true}, HeaderCase{"X-Latin", "caf\xC3\xA9", true},
                      HeaderCase{"Authorization", "Bearer a\r\nX-Injected: 1", false},
                      HeaderCase{"Authorization", "Bearer a\nb", false},
                      HeaderCase{"Authorization", "Bearer a\rb", false},
                      HeaderCase{"Authorization", std::string("Bearer a\0b", 10), false},
                      HeaderCase{"Authorization", "Bearer a\tb", false},
                      HeaderCase{"Authorization", "Bearer a\x7F", false},
                      HeaderCase{"Authorization", "Bearer a\x1B", false},
                      HeaderCase{"", "value", false}, HeaderCase{"Bad Name", "value", false},
                      HeaderCase{"Bad:Name", "value", false},
                      HeaderCase{"X-Ok_Name.1~", "value", true}));

}  // namespace
}  // namespace lkl::http
