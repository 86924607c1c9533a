#include "download/target_state.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace lkl::download {
namespace {

TEST(TargetState, PartPathSizeAndCurrentness) {
    EXPECT_EQ(part_path("/g/libraries/x.jar"), std::filesystem::path("/g/libraries/x.jar.part"));
    EXPECT_EQ(part_path("/g/dir/"), std::filesystem::path("/g/dir/.part"));

    test::Sandbox sandbox;
    auto five = sandbox.write_file("five", "12345");
    EXPECT_EQ(download::file_size(five), 5u);
    EXPECT_EQ(download::file_size(sandbox.root() / "missing"), std::nullopt);
    std::filesystem::create_directories(sandbox.root() / "dir");
    std::filesystem::create_symlink(five, sandbox.root() / "link");

    ExpectedDigest right{ExpectedDigest::Kind::sha1, "8cb2237d0679ca88db6464eac60da96345513964"};
    ExpectedDigest wrong{ExpectedDigest::Kind::sha1, std::string(40, '0')};
    struct Case {
        const char* name;
        std::filesystem::path target;
        std::optional<std::uint64_t> size;
        std::optional<ExpectedDigest> digest;
        bool current_plain;
        bool current_verified;
    } cases[] = {
        {"missing", sandbox.root() / "missing", std::nullopt, std::nullopt, false, false},
        {"directory", sandbox.root() / "dir", std::nullopt, std::nullopt, false, false},
        {"right size, wrong content", five, 5, wrong, true, false},
        {"right size and digest", five, 5, right, true, true},
        {"size differs", five, 6, right, false, false},
        {"no size, no digest", five, std::nullopt, std::nullopt, true, true},
        {"link to a file", sandbox.root() / "link", 5, right, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadItem item{"http://127.0.0.1/x", c.target, c.size, c.digest};
        EXPECT_EQ(file_is_current(item, false), c.current_plain);
        EXPECT_EQ(file_is_current(item, true), c.current_verified);
    }
}

}  // namespace
}  // namespace lkl::download
