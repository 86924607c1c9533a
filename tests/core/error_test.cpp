#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <type_traits>

#include "core/json_write.h"

namespace lkl {
namespace {

TEST(Error, JsonFormHasItsKeysInOrderEscapesAndReplacesInvalidText) {
    EXPECT_EQ(json::dump_compact(new_error(ErrorCode::io, "no data directory")),
              R"({"backend":false,"code":"io","message":"no data directory"})");
    EXPECT_EQ(json::dump_compact(Error::from_backend("unauthorized", "")),
              R"({"backend":true,"code":"unauthorized","message":""})");
    EXPECT_EQ(json::dump_compact(new_error(ErrorCode::bad_data, "a\"b\\c\nd")),
              R"({"backend":false,"code":"bad_data","message":"a\"b\\c\nd"})");
    // A file name that is no UTF-8 in a message is replaced, not thrown on.
    EXPECT_EQ(json::dump_compact(new_error(ErrorCode::io, "bad \xff name")),
              "{\"backend\":false,\"code\":\"io\",\"message\":\"bad \xEF\xBF\xBD name\"}");
}

// An error is made with one of the launcher's codes or with the backend's own
// text, nothing else: a code spelt in place would reach the player bare.
static_assert(!std::is_aggregate_v<Error>);
static_assert(!std::is_constructible_v<Error, std::string, std::string, bool>);
static_assert(!std::is_constructible_v<Error, std::string, std::string>);
static_assert(!std::is_default_constructible_v<Error>);

TEST(Error, IsMadeWithALaunchersCodeOrTheBackendsOwn) {
    Error own = new_error(ErrorCode::download, "m");
    EXPECT_EQ(own.code(), "download");
    EXPECT_FALSE(own.backend());
    EXPECT_TRUE(own.is(ErrorCode::download));

    Error refused = Error::from_backend("name_required", "m");
    EXPECT_EQ(refused.code(), "name_required");
    EXPECT_TRUE(refused.backend());
    // The same text from the backend and from the launcher is two errors.
    EXPECT_NE(Error::from_backend("download", "m"), own);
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
