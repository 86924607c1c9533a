/*
 * Checks how error_from_http words a failure: the listed kinds come out as fixed sentences under
 * ErrorCode::network, whatever detail the HttpError carries. Each table row pairs an HttpError
 * with its sentence, and the one parameterised test converts the error and compares it with an
 * Error built by new_error.
 */
#include <gtest/gtest.h>

#include "http/http_error.h"

namespace lkl::http {
namespace {

struct TextCase {
    // GoogleTest finds this through the argument type and prints the row's name in a failure, not
    // its raw bytes.
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    HttpError error;
    const char* text;
};

class ErrorFromHttp : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorFromHttp, GivesTheFixedNetworkText) {
    Error error = error_from_http(GetParam().error);
    EXPECT_EQ(error, (new_error(ErrorCode::network, GetParam().text)));
}

// The two aborted rows differ only in the number after the kind: without one the sending text is
// expected, with 206 the body text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorFromHttp,
    ::testing::Values(
        TextCase{"builder", {HttpErrorKind::builder}, "builder error"},
        TextCase{"request", {HttpErrorKind::request}, "error sending request"},
        TextCase{"body", {HttpErrorKind::body, 200}, "request or response body error"},
        TextCase{"decode", {HttpErrorKind::decode, 200}, "error decoding response body"},
        TextCase{"redirect", {HttpErrorKind::redirect}, "error following redirect"},
        TextCase{"upgrade", {HttpErrorKind::upgrade}, "error upgrading connection"},
        // A stopped transfer reads as the stage it was stopped in.
        TextCase{"aborted_before_head", {HttpErrorKind::aborted}, "error sending request"},
        TextCase{
            "aborted_in_body", {HttpErrorKind::aborted, 206}, "request or response body error"},
        // The transport's own text never reaches the message.
        TextCase{"transport_text_left_out",
                 {HttpErrorKind::request, std::nullopt, "Failed to connect to http://x.example/"},
                 "error sending request"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lkl::http
