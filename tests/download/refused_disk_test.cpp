/*
 * Runs the download driver twice against one loopback server: first under a disk restriction, then
 * without it. After the first run the test inspects the target, the part file and the Range
 * headers the server logged; after the second it checks that the download was completed from
 * whatever the first left behind. The table rows differ in whether a part file survives, which
 * decides if the next run resumes or starts over.
 */
#include <gtest/gtest.h>

#include <optional>

#include "download/target_state.h"
#include "driver.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace lkl::download {
namespace {

using test::RangeMode;
using test::Reply;
using testing::patterned;
using testing::sha1_hex;

constexpr std::size_t kSize = 300 * 1024;
// Lower than kSize, so the write fails partway: 102400 of 307200 bytes fit.
constexpr std::size_t kLimit = 100 * 1024;

// A pass whose writes the disk refuses, then the same pass on a disk that
// takes them: the first fails with "io" after its three attempts and leaves
// the older file in place, the second finishes, fetching only what is missing.
TEST(RefusedDisk, APassFailsWithIoKeepsTheOldFileAndTheNextOneFinishes) {
    struct Row {
        const char* name;
        test::DiskRefusal refusal;
        bool read_only_folder;
        // The display form of the pass's error.
        std::string error;
        // What the part file holds after the refused pass; none: no part file.
        std::optional<std::size_t> part_after;
        // One entry per request in the order the server saw them; an empty entry is a request
        // without a Range header, which asks for the whole file.
        std::vector<std::optional<std::string>> refused_ranges;
        std::vector<std::optional<std::string>> next_ranges;
    };
    // Gives "bytes=102400-": the part file already holds bytes 0 to 102399, so the first missing
    // one is 102400.
    const std::string resumed = "bytes=" + std::to_string(kLimit) + "-";
    const std::vector<Row> rows{
        {"a write limit",
         {.file_size_limit = kLimit},
         false,
         "io: File too large (os error 27)",
         kLimit,
         {std::nullopt, resumed, resumed},
         {resumed}},
        {"a read-only folder",
         {.honour_permissions = true},
         true,
         "io: Permission denied (os error 13)",
         std::nullopt,
         {std::nullopt, std::nullopt, std::nullopt},
         {std::nullopt}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::Sandbox sandbox;
        test::LoopbackServer server;
        const std::string body = patterned(kSize, 3);
        server.route("GET", "/client.jar", Reply{.body = body, .range = RangeMode::honour});
        auto folder = sandbox.root() / "game" / "versions" / "1.21.1";
        DownloadItem item{server.url("/client.jar"), folder / "1.21.1.jar", kSize,
                          ExpectedDigest{ExpectedDigest::Kind::sha1, sha1_hex(body)}};
        // Its length differs from the size in the item, so the pass cannot take this file as
        // current and has to download.
        const std::string older = "the jar of an older pack";
        sandbox.write_file(item.target, older);

        {
            // The guard lives only in this block. The folder has to be writable again before the
            // second run, which creates its part file and the finished jar there.
            std::optional<test::ReadOnlyFolder> read_only;
            if (row.read_only_folder)
                read_only.emplace(folder);
            test::ChildEnd refused = testing::run_driver({item}, sandbox.root(), row.refusal);
            EXPECT_TRUE(refused.exited_with(1)) << refused.output;
            EXPECT_TRUE(testing::reports(refused, row.error)) << refused.output;
        }
        EXPECT_EQ(sandbox.read_file(item.target), older);
        if (row.part_after) {
            // The part file must hold the true beginning of the body, not just the right number of
            // bytes, since the next run appends to it.
            EXPECT_EQ(sha1_hex(sandbox.read_file(part_path(item.target))),
                      sha1_hex(body.substr(0, *row.part_after)));
        } else {
            EXPECT_FALSE(std::filesystem::exists(part_path(item.target)));
        }
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : server.requests())
            ranges.push_back(request.header("Range"));
        EXPECT_EQ(ranges, row.refused_ranges);

        // Without this the requests of the refused run would be counted again in the second list.
        server.clear_log();
        test::ChildEnd next = testing::run_driver({item}, sandbox.root());
        EXPECT_TRUE(next.exited_with(0)) << next.output;
        ranges.clear();
        for (const auto& request : server.requests())
            ranges.push_back(request.header("Range"));
        // After the write limit this is a single request for the last 204800 bytes; after the
        // read-only folder it is a single request for the whole body.
        EXPECT_EQ(ranges, row.next_ranges);
        EXPECT_EQ(sha1_hex(sandbox.read_file(item.target)), sha1_hex(body));
        EXPECT_FALSE(std::filesystem::exists(part_path(item.target)));
    }
}

}  // namespace
}  // namespace lkl::download
