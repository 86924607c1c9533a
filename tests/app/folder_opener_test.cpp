#include "app/folder_opener.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.h"

namespace lkl::app {
namespace {

// With no application registered for folders the desktop cannot open one; the
// failure must come back as an io error with GIO's text, not as a crash or a
// silent success. The machine's own handlers play no part (and nothing is
// ever launched).
TEST(OpenWithDefaultHandler, ReportsAMissingHandlerAsIo) {
    test::Sandbox sandbox;
    sandbox.hide_desktop_handlers();
    std::filesystem::create_directories(sandbox.root() / "folder");

    auto result = open_with_default_handler(sandbox.root() / "folder");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "io");
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_FALSE(result.error().backend());
}

}  // namespace
}  // namespace lkl::app
