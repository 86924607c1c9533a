#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace lkl {
namespace {

TEST(Error, JsonFormHasSortedKeysAndEscapes) {
    EXPECT_EQ(error_json_text(new_error(ErrorCode::io, "no data directory")),
              R"({"backend":false,"code":"io","message":"no data directory"})");
    EXPECT_EQ(error_json_text(Error{"unauthorized", "", true}),
              R"({"backend":true,"code":"unauthorized","message":""})");
    EXPECT_EQ(error_json_text(Error{"x", "a\"b\\c\nd"}),
              R"({"backend":false,"code":"x","message":"a\"b\\c\nd"})");
}

TEST(Error, DisplayAndDebugForms) {
    Error error = new_error(ErrorCode::io, "no data directory");
    EXPECT_EQ(display_error(error), "io: no data directory");
    EXPECT_EQ(display_error(new_error(ErrorCode::io)), "io: ");
    EXPECT_EQ(debug_error(error),
              R"(Error { code: "io", message: "no data directory", backend: false })");
}

TEST(Error, IoErrorsCarryTheSystemTextAndNumber) {
    EXPECT_EQ(error_from_io(ENOENT).message, "No such file or directory (os error 2)");
    EXPECT_EQ(error_from_io(std::make_error_code(std::errc::permission_denied)).message,
              "Permission denied (os error 13)");
}

}  // namespace
}  // namespace lkl
