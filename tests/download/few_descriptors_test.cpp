// A pass over thousands of files in a launcher that was started with few
// descriptors, as a service manager or a shell's "ulimit -n" may start it.
// The driver starts as the launcher does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace lkl::download {
namespace {

using testing::patterned;
using testing::sha1_hex;

TEST(FewDescriptors, APassOverTwoThousandFilesSucceedsUnderALimitOfThirtyTwo) {
    constexpr int kFiles = 2000;
    constexpr std::size_t kSize = 700;
    test::Sandbox sandbox;
    test::LoopbackServer server;
    std::vector<DownloadItem> items;
    std::vector<std::string> bodies;
    for (int i = 0; i < kFiles; ++i) {
        const std::string& body = bodies.emplace_back(patterned(kSize, i));
        const std::string path = "/objects/" + std::to_string(i);
        server.route("GET", path, test::Reply{.body = body});
        items.push_back({server.url(path), sandbox.root() / "objects" / std::to_string(i), kSize,
                         ExpectedDigest{ExpectedDigest::Kind::sha1, sha1_hex(body)}});
    }

    // The launcher holds 29 descriptors at rest on its start page (its
    // standard streams among them): the driver starts with as many.
    auto end = testing::run_driver(items, sandbox.root(), {.open_files = 32}, 26);
    ASSERT_TRUE(end.exited_with(0)) << end.output;
    int wrong = 0;
    for (int i = 0; i < kFiles; ++i)
        wrong += sandbox.read_file(items[i].target) != bodies[i];
    EXPECT_EQ(wrong, 0);
    // No file was asked for twice: nothing failed on the way.
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace lkl::download
