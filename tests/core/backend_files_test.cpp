#include "core/backend_files.h"

#include <gtest/gtest.h>

namespace lkl {
namespace {

// Pack files, pack icons and update files are all asked for by this rule.
TEST(BackendFilePath, OnlyPathsUnderTheFilesFolderWithoutDotDot) {
    for (const char* accepted : {"/v1/files/", "/v1/files/a.jar", "/v1/files/launcher/zo-zazerede",
                                 "/v1/files/icons/main.png", "/v1/files/a.b/c", "/v1/files/./a"}) {
        EXPECT_TRUE(is_backend_file_path(accepted)) << accepted;
    }
    for (const char* refused :
         {"", "/v1/files", "/v1/filesx/a", "v1/files/a.jar", "/V1/FILES/a", "//v1/files/a",
          "/v1/files/../launcher/packs", "/v1/files/a..b", "/v1/files/..", "/v1/files/a/..",
          "https://evil.test/v1/files/a", " /v1/files/a", "/v2/files/a"}) {
        EXPECT_FALSE(is_backend_file_path(refused)) << refused;
    }
}

}  // namespace
}  // namespace lkl
