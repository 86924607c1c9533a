#include <gtest/gtest.h>

#include "http/http_error.h"

namespace lkl::http {
namespace {

struct TextCase {
    friend void PrintTo(const TextCase& c, std::ostream* os) {
        *os << static_cast<int>(c.error.kind);
    }
    HttpError error;
    const char* text;
};

class ErrorFromHttp : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorFromHttp, GivesTheFixedNetworkText) {
    Error error = error_from_http(GetParam().error);
    EXPECT_EQ(error, (Error{"network", GetParam().text, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorFromHttp,
    ::testing::Values(TextCase{{HttpErrorKind::builder}, "builder error"},
                      TextCase{{HttpErrorKind::request}, "error sending request"},
                      TextCase{{HttpErrorKind::body, 200}, "request or response body error"},
                      TextCase{{HttpErrorKind::decode, 200}, "error decoding response body"},
                      TextCase{{HttpErrorKind::redirect}, "error following redirect"},
                      TextCase{{HttpErrorKind::upgrade}, "error upgrading connection"},
                      // A stopped transfer reads as the stage it was stopped in.
                      TextCase{{HttpErrorKind::aborted}, "error sending request"},
                      TextCase{{HttpErrorKind::aborted, 206}, "request or response body error"},
                      // The transport's own text never reaches the message.
                      TextCase{{HttpErrorKind::request, std::nullopt,
                                "Failed to connect to http://x.example/"},
                               "error sending request"}));

}  // namespace
}  // namespace lkl::http
