#include "support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/sandbox.h"

namespace lkl::test {
namespace {

using namespace std::string_literals;

// What the tests compare files by: every byte as written, a file that is not
// there as nothing, and a folder's own names without what lies below them.
TEST(KitFiles, ReadWholeFilesAndNameWhatAFolderHolds) {
    Sandbox sandbox;
    const std::string binary = "PK\x03\x04\0\r\n\xff end"s;
    const std::string large(3 << 20, 'x');
    sandbox.write_file("files/binary.jar", binary);
    sandbox.write_file("files/large.bin", large);
    sandbox.write_file("files/empty.txt", "");
    sandbox.write_file("files/sub/below.txt", "below");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"files/binary.jar", binary},
        {"files/large.bin", large},
        {"files/empty.txt", ""},
        {"files/missing.txt", ""},
        {"files", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_all(sandbox.root() / c.name), c.bytes) << c.name;
        EXPECT_EQ(sandbox.read_file(c.name), c.bytes) << c.name;
    }
    EXPECT_EQ(names_in(sandbox.root() / "files"),
              (std::set<std::string>{"binary.jar", "empty.txt", "large.bin", "sub"}));
    EXPECT_EQ(names_in(sandbox.root() / "files/sub"), std::set<std::string>{"below.txt"});
}

}  // namespace
}  // namespace lkl::test
