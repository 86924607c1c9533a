#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <optional>

#include "download/target_state.h"
#include "driver.h"
#include "support/eventually.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace lkl::download {
namespace {

using namespace std::chrono_literals;
using test::RangeMode;
using test::Reply;
using testing::patterned;
using testing::sha1_hex;

constexpr std::size_t kLarge = 1024 * 1024;
// The pass writes in blocks of up to 256 KiB: once the part file holds this
// much, bytes have certainly been stored when the kill comes.
constexpr std::size_t kStoredBeforeKill = 256 * 1024;

// One file of the pass that is killed: how the first run's server answers
// it, when the kill may come as far as this file goes, and the Range headers
// of the second run, in which the server answers every range honestly.
struct Way {
    const char* name;
    std::size_t size;
    std::function<Reply(const std::string& body)> first_answer;
    enum class Before { part_stored, target_in_place, request_arrived } before_kill;
    // "{part}" stands for the part file's length after the kill.
    std::vector<std::optional<std::string>> second_ranges;
    // What the part file holds after the kill, given the body and its length.
    std::function<std::string(const std::string& body, std::size_t length)> part_after_kill =
        [](const std::string& body, std::size_t length) { return body.substr(0, length); };
};

std::string damaged(const std::string& body) {
    std::string bytes = body;
    for (std::size_t i = 0; i < bytes.size(); i += 4096)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    return bytes;
}

std::vector<Way> ways() {
    auto stalled = [](std::string bytes) {
        Reply reply;
        reply.body = std::move(bytes);
        reply.stalls = {test::Stall{700 * 1024, 60s}};
        return reply;
    };
    return {
        {.name = "killed in the middle of the body",
         .size = kLarge,
         .first_answer = [=](const std::string& body) { return stalled(body); },
         .before_kill = Way::Before::part_stored,
         .second_ranges = {"bytes={part}-"}},
        {.name = "killed after storing bytes that were wrong",
         .size = kLarge,
         .first_answer = [=](const std::string& body) { return stalled(damaged(body)); },
         .before_kill = Way::Before::part_stored,
         // The rest is asked for; the digest then fails, and the file is
         // fetched whole.
         .second_ranges = {"bytes={part}-", std::nullopt},
         .part_after_kill = [](const std::string& body,
                               std::size_t length) { return damaged(body).substr(0, length); }},
        {.name = "finished before the kill",
         .size = 5000,
         .first_answer = [](const std::string& body) { return Reply{.body = body}; },
         .before_kill = Way::Before::target_in_place,
         .second_ranges = {}},
        {.name = "killed before the answer began",
         .size = 5000,
         .first_answer = [](const std::string& body) { return Reply{.body = body, .delay = 60s}; },
         .before_kill = Way::Before::request_arrived,
         .second_ranges = {std::nullopt}},
    };
}

// SIGKILL while the pass runs, then the pass again: it resumes where each
// file stopped, moves only the bytes that are missing, and no target ever
// holds anything but the checked file. Contents are compared by digest, so a
// failure does not print a megabyte.
TEST(KilledPass, ResumesWithOnlyTheMissingBytesAndNeverKeepsWrongOnes) {
    test::Sandbox sandbox;
    test::LoopbackServer server;
    const std::vector<Way> all = ways();
    std::vector<std::string> bodies;
    std::vector<DownloadItem> items;
    for (std::size_t i = 0; i < all.size(); ++i) {
        bodies.push_back(patterned(all[i].size, static_cast<int>(i)));
        std::string path = "/f" + std::to_string(i);
        items.push_back(DownloadItem{
            server.url(path), sandbox.root() / "game" / "libraries" / path.substr(1), all[i].size,
            ExpectedDigest{ExpectedDigest::Kind::sha1, sha1_hex(bodies[i])}});
        server.route("GET", path, all[i].first_answer(bodies[i]));
    }

    auto pass = testing::start_driver(items, sandbox.root());
    auto asked = [&](const std::string& path) {
        for (const auto& request : server.requests())
            if (request.path == path)
                return true;
        return false;
    };
    bool ready = test::eventually([&] {
        for (std::size_t i = 0; i < all.size(); ++i) {
            const DownloadItem& item = items[i];
            bool there = false;
            switch (all[i].before_kill) {
                case Way::Before::part_stored:
                    there = download::file_size(part_path(item.target)).value_or(0) >=
                            kStoredBeforeKill;
                    break;
                case Way::Before::target_in_place:
                    there = std::filesystem::exists(item.target);
                    break;
                case Way::Before::request_arrived:
                    there = asked("/f" + std::to_string(i));
                    break;
            }
            if (!there)
                return false;
        }
        return true;
    });
    pass->kill_now();
    test::ChildEnd killed = pass->wait();
    ASSERT_TRUE(ready) << "the pass never got as far as the kill needs";
    ASSERT_TRUE(killed.killed_by(SIGKILL)) << killed.output;

    std::vector<std::size_t> stored;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        const DownloadItem& item = items[i];
        stored.push_back(download::file_size(part_path(item.target)).value_or(0));
        if (all[i].before_kill == Way::Before::target_in_place) {
            EXPECT_EQ(sha1_hex(sandbox.read_file(item.target)), sha1_hex(bodies[i]));
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(item.target));
        EXPECT_EQ(sha1_hex(sandbox.read_file(part_path(item.target))),
                  sha1_hex(all[i].part_after_kill(bodies[i], stored.back())));
    }

    server.clear_log();
    for (std::size_t i = 0; i < all.size(); ++i)
        server.route("GET", "/f" + std::to_string(i),
                     Reply{.body = bodies[i], .range = RangeMode::honour});
    test::ChildEnd second = testing::run_driver(items, sandbox.root());
    EXPECT_TRUE(second.exited_with(0)) << second.output;

    auto requests = server.requests();
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : requests)
            if (request.path == "/f" + std::to_string(i))
                ranges.push_back(request.header("Range"));
        std::vector<std::optional<std::string>> expected = all[i].second_ranges;
        for (auto& range : expected)
            if (range && range->find("{part}") != std::string::npos)
                range = "bytes=" + std::to_string(stored[i]) + "-";
        EXPECT_EQ(ranges, expected);
        EXPECT_EQ(sha1_hex(sandbox.read_file(items[i].target)), sha1_hex(bodies[i]));
        EXPECT_FALSE(std::filesystem::exists(part_path(items[i].target)));
    }
}

}  // namespace
}  // namespace lkl::download
