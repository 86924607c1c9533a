/*
 * Pins the text made from an HTTP status code: the number with its phrase, or with a placeholder
 * where there is no phrase. The table checks the full line from status_line_text. A separate test
 * checks status_text, which leaves out the leading "HTTP ", and standard_reason, which yields an
 * empty optional for a code without a phrase.
 */
#include <gtest/gtest.h>

#include "http/reason.h"

namespace lkl::http {
namespace {

struct PhraseCase {
    // The suite gives its rows no names, so its tests are only numbered and the printed status is
    // what identifies a failing row.
    friend void PrintTo(const PhraseCase& c, std::ostream* os) { *os << c.status; }
    // Need not be an assigned code: 0, 306 and 599 must give a line too.
    int status;
    const char* line;
};

class StatusLineText : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(StatusLineText, UsesTheRegistryPhrase) {
    EXPECT_EQ(status_line_text(GetParam().status), GetParam().line);
}

// The registry wording from before RFC 9110 (413, 422), the odd ones (418), the
// edges of each range, and codes without a phrase.
INSTANTIATE_TEST_SUITE_P(
    Codes, StatusLineText,
    ::testing::Values(
        PhraseCase{100, "HTTP 100 Continue"}, PhraseCase{103, "HTTP 103 Early Hints"},
        PhraseCase{200, "HTTP 200 OK"}, PhraseCase{206, "HTTP 206 Partial Content"},
        PhraseCase{226, "HTTP 226 IM Used"}, PhraseCase{301, "HTTP 301 Moved Permanently"},
        PhraseCase{306, "HTTP 306 <unknown status code>"},
        PhraseCase{308, "HTTP 308 Permanent Redirect"}, PhraseCase{401, "HTTP 401 Unauthorized"},
        PhraseCase{404, "HTTP 404 Not Found"}, PhraseCase{413, "HTTP 413 Payload Too Large"},
        PhraseCase{416, "HTTP 416 Range Not Satisfiable"}, PhraseCase{418, "HTTP 418 I'm a teapot"},
        PhraseCase{419, "HTTP 419 <unknown status code>"},
        PhraseCase{422, "HTTP 422 Unprocessable Entity"}, PhraseCase{425, "HTTP 425 Too Early"},
        PhraseCase{427, "HTTP 427 <unknown status code>"},
        PhraseCase{451, "HTTP 451 Unavailable For Legal Reasons"},
        PhraseCase{500, "HTTP 500 Internal Server Error"},
        PhraseCase{509, "HTTP 509 <unknown status code>"},
        PhraseCase{511, "HTTP 511 Network Authentication Required"},
        PhraseCase{599, "HTTP 599 <unknown status code>"},
        PhraseCase{0, "HTTP 0 <unknown status code>"}));

TEST(StatusText, IsTheLineWithoutItsPrefix) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    // The placeholder exists only in the finished text, so a caller that must know whether 599 has
    // a phrase asks here.
    EXPECT_FALSE(standard_reason(599).has_value());
}

}  // namespace
}  // namespace lkl::http
