#include "download/pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "download/digest.h"
#include "download/target_state.h"
#include "support/eventually.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/sandbox.h"

namespace lkl::download {
namespace {

using namespace std::chrono_literals;
using test::RangeMode;
using test::Reply;

std::string body_of(int n, std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 13 + n * 31) % 256);
    return body;
}

ExpectedDigest sha1_digest(std::string_view bytes) {
    StreamDigest digest(ExpectedDigest::Kind::sha1);
    digest.update(bytes);
    return ExpectedDigest{ExpectedDigest::Kind::sha1, digest.finish_hex()};
}

struct Reports {
    std::mutex mutex;
    std::vector<Progress> all;

    ProgressCallback callback() {
        return ProgressCallback([this](Progress progress) {
            std::lock_guard lock(mutex);
            all.push_back(std::move(progress));
        });
    }
};

// A sandbox, a server and n files served from /f<i>, each with its own body.
struct PassFixture : ::testing::Test {
    test::Sandbox sandbox;
    // Before the server, which must stop its handlers before these go.
    std::mutex stall_mutex;
    std::condition_variable stall_asked;
    int stalled = 0;
    test::LoopbackServer server;
    std::shared_ptr<http::Client> client = *http::make_client(http::download_config());
    std::vector<std::string> bodies;
    Reports reports;

    std::vector<DownloadItem> make_items(int count, std::size_t size) {
        std::vector<DownloadItem> items;
        for (int i = 0; i < count; ++i) {
            bodies.push_back(body_of(i, size));
            std::string path = "/f" + std::to_string(i);
            items.push_back({server.url(path),
                             sandbox.root() / "objects" / ("f" + std::to_string(i)), size,
                             sha1_digest(bodies.back())});
        }
        return items;
    }

    void serve_all(RangeMode range = RangeMode::honour) {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            Reply reply;
            reply.body = bodies[i];
            reply.range = range;
            server.route("GET", "/f" + std::to_string(i), reply);
        }
    }

    // The first `count` items stop sending after 1000 bytes; the one after
    // them answers 404, once all of those have been asked for.
    void stall_them_then_fail_the_next(int count) {
        for (int i = 0; i < count; ++i) {
            server.route("GET", "/f" + std::to_string(i), [this, i](const test::RecordedRequest&) {
                std::lock_guard lock(stall_mutex);
                ++stalled;
                stall_asked.notify_all();
                Reply reply;
                reply.body = bodies[i];
                reply.stalls = {test::Stall{1000, 60s}};
                return reply;
            });
        }
        server.route("GET", "/f" + std::to_string(count),
                     [this, count](const test::RecordedRequest&) {
                         std::unique_lock lock(stall_mutex);
                         stall_asked.wait_for(lock, 5s, [&] { return stalled >= count; });
                         return Reply{.status = 404};
                     });
    }
};

TEST_F(PassFixture, NothingMissingSendsNoRequestAndNoReport) {
    auto items = make_items(20, 100);
    serve_all();
    // Right sizes, wrong content: without verify only the metadata counts.
    for (const auto& item : items)
        sandbox.write_file(item.target, std::string(100, 'x'));

    ASSERT_TRUE(download_all(items, *client, Stage::assets, reports.callback(), false).ok());
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_TRUE(reports.all.empty());

    for (std::size_t i = 0; i < items.size(); ++i)
        sandbox.write_file(items[i].target, bodies[i]);
    ASSERT_TRUE(download_all(items, *client, Stage::assets, reports.callback(), true).ok());
    EXPECT_EQ(server.request_count(), 0u);
    ASSERT_EQ(reports.all.size(), 1u);
    EXPECT_EQ(reports.all[0], (Progress{Stage::verify, 0, 0, ""}));

    ASSERT_TRUE(download_all({}, *client, Stage::update, reports.callback(), true).ok());
    EXPECT_EQ(reports.all.size(), 2u);
}

TEST_F(PassFixture, VerifyFetchesOnlyDamagedFilesAndReportsExactly) {
    auto items = make_items(6, 2000);
    serve_all();
    for (std::size_t i = 0; i < items.size(); ++i)
        sandbox.write_file(items[i].target, bodies[i]);
    std::string damaged = bodies[3];
    damaged[7] ^= 1;
    sandbox.write_file(items[3].target, damaged);
    // The same target twice, once spelled differently: fetched once.
    items.push_back(items[3]);
    items.back().target = sandbox.root() / "objects" / "." / "f3";

    test::FakeClock clock;  // never moves: no report between start and end
    PassOptions options;
    options.clock = &clock;
    ASSERT_TRUE(
        download_all(items, *client, Stage::libraries, reports.callback(), true, options).ok());

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/f3");
    EXPECT_EQ(sandbox.read_file(items[3].target), bodies[3]);
    EXPECT_EQ(reports.all, (std::vector<Progress>{{Stage::verify, 0, 0, ""},
                                                  {Stage::libraries, 0, 2000, ""},
                                                  {Stage::libraries, 2000, 2000, ""}}));
}

TEST_F(PassFixture, TheHookBetweenThePassesSeesOnlyTheMissingItems) {
    auto items = make_items(4, 300);
    serve_all();
    sandbox.write_file(items[0].target, bodies[0]);
    sandbox.write_file(items[2].target, bodies[2]);
    // The missing items come without a digest; the hook gives one back, a
    // wrong one for f3, so the digest it set is what the download is held to.
    std::vector<ExpectedDigest> given;
    for (auto& item : items) {
        given.push_back(*item.digest);
        item.digest.reset();
    }
    given[3] = sha1_digest("something else");

    std::vector<std::string> seen;
    PassOptions options;
    options.before_download = [&](std::span<DownloadItem> missing) -> Result<void> {
        for (DownloadItem& item : missing) {
            std::string name = std::filesystem::path(item.target).filename();
            seen.push_back(name);
            item.digest = given[std::stoul(name.substr(1))];
        }
        return {};
    };
    auto result =
        download_all(items, *client, Stage::libraries, reports.callback(), false, options);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"f1", "f3"}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), new_error(ErrorCode::checksum, server.url("/f3")));
    EXPECT_EQ(sandbox.read_file(items[1].target), bodies[1]);

    // A failing hook ends the pass before any request or stage report.
    server.clear_log();
    reports.all.clear();
    options.before_download = [](std::span<DownloadItem>) -> Result<void> {
        return new_error(ErrorCode::checksum, "no digest");
    };
    result = download_all(items, *client, Stage::libraries, reports.callback(), true, options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), new_error(ErrorCode::checksum, "no digest"));
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(reports.all, (std::vector<Progress>{{Stage::verify, 0, 0, ""}}));
}

TEST_F(PassFixture, EachTransferIsCompletedAsItStarts) {
    auto items = make_items(5, 300);
    serve_all();
    sandbox.write_file(items[1].target, bodies[1]);
    // The items carry only what the check needs; the hook gives a missing
    // one its address and digest as its transfer starts, a wrong digest for
    // f4, so what it gave is what the download is held to.
    std::vector<DownloadItem> full = items;
    for (auto& item : items) {
        item.url.clear();
        item.digest.reset();
    }
    full[4].digest = sha1_digest("something else");
    std::mutex mutex;
    std::vector<std::string> seen;
    PassOptions options;
    options.max_transfers = 1;  // one at a time: f4 fails last
    options.download.retry_pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    options.before_transfer = [&](DownloadItem& item, std::size_t listed_at) {
        std::string name = std::filesystem::path(item.target).filename();
        std::lock_guard lock(mutex);
        seen.push_back(name);
        // Told where the item stood in the list the pass was given.
        EXPECT_EQ(name, "f" + std::to_string(listed_at));
        const DownloadItem& source = full[listed_at];
        item.url = source.url;
        item.digest = source.digest;
    };
    auto result =
        download_all(items, *client, Stage::libraries, reports.callback(), false, options);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), new_error(ErrorCode::checksum, server.url("/f4")));
    // Once for each missing item, never for the file in place; the list keeps
    // none of what the hook gave.
    EXPECT_EQ(seen, (std::vector<std::string>{"f0", "f2", "f3", "f4"}));
    for (const auto& item : items) {
        EXPECT_EQ(item.url, "");
        EXPECT_EQ(item.digest, std::nullopt);
    }
    for (std::size_t i : {0, 2, 3})
        EXPECT_EQ(sandbox.read_file(full[i].target), bodies[i]);
    EXPECT_FALSE(std::filesystem::exists(full[4].target));
}

TEST_F(PassFixture, KeepsAtMostTwelveTransfersInFlight) {
    auto items = make_items(30, 500);
    // The first twelve answers are held until the test lets them go, one and
    // then the rest; every other is given at once. Each arrival notes how
    // many answers had been given before it.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0, released = 0, answered = 0;
    std::vector<int> answered_before;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        server.route("GET", "/f" + std::to_string(i), [&, i](const test::RecordedRequest&) {
            std::unique_lock lock(mutex);
            int order = arrived++;
            answered_before.push_back(answered);
            changed.notify_all();
            if (order < 12)
                changed.wait(lock, [&] { return released > order; });
            ++answered;
            Reply reply;
            reply.body = bodies[i];
            return reply;
        });
    }
    auto release = [&](int count) {
        std::lock_guard lock(mutex);
        released = count;
        changed.notify_all();
    };

    std::optional<Result<void>> result;
    std::thread pass([&] {
        result.emplace(download_all(items, *client, Stage::assets, reports.callback(), false));
    });
    {
        // The limits only keep a broken pass from hanging the test.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return arrived >= 12; }));
        EXPECT_EQ(arrived, 12);
    }
    release(1);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return arrived >= 13; }));
    }
    release(12);
    pass.join();

    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(server.request_count(), 30u);
    ASSERT_EQ(answered_before.size(), 30u);
    EXPECT_EQ(answered_before[12], 1);
    // Request n can only go out once n - 11 answers have ended.
    for (int n = 12; n < 30; ++n)
        EXPECT_GE(answered_before[n], n - 11) << "request " << n;
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(sandbox.read_file(items[i].target), bodies[i]);
}

TEST_F(PassFixture, FirstFailureEndsThePassAndTheNextRunResumes) {
    auto items = make_items(5, 4000);
    // Four transfers stop sending after 1000 bytes; the last item answers 404,
    // once the other four have been asked for.
    stall_them_then_fail_the_next(4);
    test::FakeClock clock;  // never moves: the start report is the only one
    PassOptions options;
    options.download.retry_pauses = {100ms, 200ms};
    options.clock = &clock;

    auto failed = download_all(items, *client, Stage::mods, reports.callback(), false, options);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              new_error(ErrorCode::download, "HTTP 404 Not Found: " + items[4].url));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(std::filesystem::exists(items[i].target));
        EXPECT_EQ(sandbox.read_file(part_path(items[i].target)), bodies[i].substr(0, 1000));
    }
    EXPECT_FALSE(std::filesystem::exists(part_path(items[4].target)));
    // A failed pass sends no last report.
    EXPECT_EQ(reports.all, (std::vector<Progress>{{Stage::mods, 0, 20000, ""}}));

    server.clear_log();
    serve_all(RangeMode::honour);
    ASSERT_TRUE(download_all(items, *client, Stage::mods, reports.callback(), false, options).ok());
    for (const auto& request : server.requests()) {
        SCOPED_TRACE(request.path);
        if (request.path == "/f4") {
            EXPECT_EQ(request.header("Range"), std::nullopt);
        } else {
            EXPECT_EQ(request.header("Range"), "bytes=1000-");
        }
    }
    EXPECT_EQ(server.request_count(), 5u);
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(sandbox.read_file(items[i].target), bodies[i]);
        EXPECT_FALSE(std::filesystem::exists(part_path(items[i].target)));
    }
}

TEST_F(PassFixture, AFailureInOneThreadStopsTheSilentTransfersOfTheOthersAndStartsNoMore) {
    // One slot per thread: the two silent transfers wait in the groups of the
    // threads that did not fail, and the items after the third are never
    // reached while the pass runs.
    auto items = make_items(8, 4000);
    stall_them_then_fail_the_next(2);
    PassOptions options;
    options.download.retry_pauses = {1ms, 1ms};
    options.max_transfers = 3;
    options.threads = 3;

    auto failed = download_all(items, *client, Stage::mods, {}, false, options);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(),
              new_error(ErrorCode::download, "HTTP 404 Not Found: " + items[2].url));
    std::vector<std::string> asked_for;
    for (const auto& request : server.requests())
        asked_for.push_back(request.path);
    std::sort(asked_for.begin(), asked_for.end());
    EXPECT_EQ(asked_for, (std::vector<std::string>{"/f0", "/f1", "/f2", "/f2", "/f2"}));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(sandbox.read_file(part_path(items[i].target)), bodies[i].substr(0, 1000));
    for (std::size_t i = 2; i < items.size(); ++i)
        EXPECT_FALSE(std::filesystem::exists(part_path(items[i].target))) << i;
}

// Every file hashed beside its transfer: each still ends up whole, and one
// that arrives wrong fails with "checksum", leaving neither target nor part
// file, while the pass stops the digests of the others.
TEST_F(PassFixture, FilesHashedBesideTheirTransfersAreCheckedBeforeTheyTakeTheirNames) {
    auto items = make_items(24, 300 * 1024);
    serve_all();
    PassOptions options;
    options.download.hash_apart_from = 0;
    options.download.retry_pauses = {1ms, 1ms};
    options.threads = 2;
    ASSERT_TRUE(download_all(items, *client, Stage::mods, {}, false, options).ok());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(sandbox.read_file(items[i].target), bodies[i]) << i;
        EXPECT_FALSE(std::filesystem::exists(part_path(items[i].target))) << i;
    }

    for (const auto& item : items)
        std::filesystem::remove(item.target);
    Reply wrong;
    wrong.body = bodies[5];
    wrong.body[wrong.body.size() / 2] ^= 1;
    server.route("GET", "/f5", wrong);
    auto failed = download_all(items, *client, Stage::mods, {}, false, options);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), new_error(ErrorCode::checksum, items[5].url));
    EXPECT_FALSE(std::filesystem::exists(items[5].target));
    EXPECT_FALSE(std::filesystem::exists(part_path(items[5].target)));
}

// The files hashed beside their transfers are the pass's long pole: they
// start before the rest, wherever the list has them, one to each thread that
// has none yet. Their answers are held until both have been asked for: a
// thread with one slot can take nothing else meanwhile.
TEST_F(PassFixture, FilesHashedApartStartFirst) {
    auto items = make_items(10, 500);
    for (std::size_t i : {8, 9}) {
        bodies[i] = body_of(static_cast<int>(i), 5000);
        items[i].size = bodies[i].size();
        items[i].digest = sha1_digest(bodies[i]);
    }
    std::mutex mutex;
    std::condition_variable changed;
    int large_asked = 0;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        server.route("GET", "/f" + std::to_string(i), [&, i](const test::RecordedRequest&) {
            if (i >= 8) {
                std::unique_lock lock(mutex);
                ++large_asked;
                changed.notify_all();
                // The limit only keeps a broken pass from hanging the test.
                changed.wait_for(lock, 10s, [&] { return large_asked == 2; });
            }
            Reply reply;
            reply.body = bodies[i];
            return reply;
        });
    }
    PassOptions options;
    options.download.hash_apart_from = 4000;
    options.threads = 2;
    options.max_transfers = 2;
    ASSERT_TRUE(download_all(items, *client, Stage::mods, {}, false, options).ok());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 10u);
    EXPECT_EQ((std::set<std::string>{requests[0].path, requests[1].path}),
              (std::set<std::string>{"/f8", "/f9"}));
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(sandbox.read_file(items[i].target), bodies[i]) << i;
}

// Two large files on one thread share what it can receive and store, and
// their digests end late: each goes to a thread of its own, also when they
// come first in the list and one thread could take both at once.
TEST_F(PassFixture, FilesHashedApartAreDealtOneToEachThread) {
    auto items = make_items(8, 500);
    for (std::size_t i : {0, 1}) {
        bodies[i] = body_of(static_cast<int>(i), 5000);
        items[i].size = bodies[i].size();
        items[i].digest = sha1_digest(bodies[i]);
    }
    serve_all();
    // Each large file's answer stops part way until both have been asked
    // for, so both are in flight at once. Otherwise a thread could end one
    // before the other thread has even started, and rightly take the second
    // as well: one after the other is no sharing, and tells nothing here.
    auto both_asked = [this] {
        std::set<std::string> asked;
        for (const auto& request : server.requests())
            asked.insert(request.path);
        return asked.contains("/f0") && asked.contains("/f1");
    };
    for (std::size_t i : {0, 1}) {
        Reply reply;
        reply.body = bodies[i];
        reply.range = RangeMode::honour;
        reply.stalls = {test::Stall{1000, 60s, both_asked}};
        server.route("GET", "/f" + std::to_string(i), reply);
    }
    std::mutex mutex;
    std::map<std::size_t, std::thread::id> drivers;
    PassOptions options;
    options.download.hash_apart_from = 4000;
    options.threads = 2;
    options.max_transfers = 4;
    options.before_transfer = [&](DownloadItem&, std::size_t listed_at) {
        std::lock_guard lock(mutex);
        drivers[listed_at] = std::this_thread::get_id();
    };
    ASSERT_TRUE(download_all(items, *client, Stage::mods, {}, false, options).ok());
    ASSERT_EQ(drivers.size(), items.size());
    EXPECT_NE(drivers[0], drivers[1]);
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(sandbox.read_file(items[i].target), bodies[i]) << i;
}

// What the missing items declare, less what their part files hold, must fit
// on the disk with room to spare before anything is asked for (a size no
// disk holds stands in for a small disk).
TEST_F(PassFixture, WhatCannotFitOnItsDiskFailsThePassBeforeAnythingIsAsked) {
    auto items = make_items(3, 300);
    serve_all();
    items[1].size = std::uint64_t{1} << 50;
    auto result = download_all(items, *client, Stage::mods, reports.callback(), false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "io");
    // Twice 300 bytes, 2^50 bytes and the margin of 64 MiB, rounded up.
    EXPECT_TRUE(result.error().message.starts_with("not enough free space: need " +
                                                   std::to_string((std::uint64_t{1} << 30) + 65) +
                                                   " MiB, have "))
        << result.error().message;
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "objects"));
    EXPECT_TRUE(reports.all.empty());
}

TEST_F(PassFixture, DoneNeverExceedsTotal) {
    auto items = make_items(6, 3000);
    // Items without a size add their bytes to done but nothing to total.
    for (int i = 0; i < 3; ++i)
        items[i].size.reset();
    test::FakeClock clock;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        server.route("GET", "/f" + std::to_string(i), [&, i](const test::RecordedRequest&) {
            clock.advance(100ms);  // each answer's bytes arrive after a quiet period
            Reply reply;
            reply.body = bodies[i];
            reply.chunk_size = 1000;
            return reply;
        });
    }
    PassOptions options;
    options.clock = &clock;

    ASSERT_TRUE(download_all(items, *client, Stage::java, reports.callback(), false, options).ok());
    ASSERT_GE(reports.all.size(), 3u);
    EXPECT_EQ(reports.all.front(), (Progress{Stage::java, 0, 9000, ""}));
    EXPECT_EQ(reports.all.back(), (Progress{Stage::java, 9000, 9000, ""}));
    for (const auto& report : reports.all) {
        EXPECT_EQ(report.stage, Stage::java);
        EXPECT_EQ(report.total, 9000u);
        EXPECT_LE(report.done, report.total);
    }
}

TEST_F(PassFixture, ResumesAndRecoversInsideAPass) {
    // The pass drives its own transfers, so each way of resuming and
    // recovering goes through it too, all at once.
    auto items = make_items(6, 6000);
    struct Way {
        std::optional<std::size_t> part;  // bytes already in the part file
        std::function<Reply(int)> reply;  // answer to this file's n-th request
        std::vector<std::optional<std::string>> ranges;
    };
    auto answer = [&](std::size_t i, RangeMode range) {
        Reply reply;
        reply.body = bodies[i];
        reply.range = range;
        return reply;
    };
    std::vector<Way> ways = {
        {2000, [&](int) { return answer(0, RangeMode::honour); }, {"bytes=2000-"}},
        {2000, [&](int) { return answer(1, RangeMode::ignore); }, {"bytes=2000-"}},
        {2000,
         [&](int n) {
             Reply reply = answer(2, n == 0 ? RangeMode::wrong_offset : RangeMode::honour);
             reply.wrong_offset = 10;
             return reply;
         },
         {"bytes=2000-", std::nullopt}},
        // A part that holds the whole file is checked, not fetched again.
        {6000, [&](int) { return answer(3, RangeMode::honour); }, {"bytes=6000-"}},
        {std::nullopt,
         [&](int n) {
             Reply reply = answer(4, RangeMode::honour);
             if (n == 0)
                 reply.drop_after = 2500;
             return reply;
         },
         {std::nullopt, "bytes=2500-"}},
        // One of the whole length that is not the file is fetched whole.
        {6000, [&](int) { return answer(5, RangeMode::honour); }, {"bytes=6000-", std::nullopt}},
    };
    std::mutex mutex;
    std::vector<int> served(ways.size(), 0);
    for (std::size_t i = 0; i < ways.size(); ++i) {
        if (ways[i].part)
            sandbox.write_file(
                part_path(items[i].target),
                i == 5 ? std::string(*ways[i].part, 'x') : bodies[i].substr(0, *ways[i].part));
        server.route("GET", "/f" + std::to_string(i), [&, i](const test::RecordedRequest&) {
            std::lock_guard lock(mutex);
            return ways[i].reply(served[i]++);
        });
    }
    PassOptions options;
    options.download.retry_pauses = {1ms, 1ms};

    auto result = download_all(items, *client, Stage::assets, reports.callback(), false, options);
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    auto requests = server.requests();
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        std::vector<std::optional<std::string>> ranges;
        for (const auto& request : requests)
            if (request.path == "/f" + std::to_string(i))
                ranges.push_back(request.header("Range"));
        EXPECT_EQ(ranges, ways[i].ranges);
        EXPECT_EQ(sandbox.read_file(items[i].target), bodies[i]);
        EXPECT_FALSE(std::filesystem::exists(part_path(items[i].target)));
    }
}

// The host goes away while a pass runs: the transfers it cut find the port
// closed on every retry, and the pass fails with "network". Once the host is
// back, the next pass leaves the file that was finished alone and fetches
// only the rest of the others.
TEST(HostDown, ThePassFailsWithNetworkAndTheNextOneFetchesOnlyWhatIsMissing) {
    test::Sandbox sandbox;
    auto host = std::make_unique<test::LoopbackServer>();
    const std::uint16_t port = host->port();
    std::vector<std::string> bodies;
    std::vector<DownloadItem> items;
    for (int i = 0; i < 3; ++i) {
        bodies.push_back(body_of(i, i == 0 ? 500 : 8000));
        std::string path = "/f" + std::to_string(i);
        items.push_back({host->url(path), sandbox.root() / "objects" / path.substr(1),
                         bodies.back().size(), sha1_digest(bodies.back())});
        Reply reply;
        reply.body = bodies.back();
        // The two large files stop sending halfway, until the host goes.
        if (i > 0)
            reply.stalls = {test::Stall{4000, 60s}};
        host->route("GET", path, reply);
    }
    auto client = *http::make_client(http::download_config());
    PassOptions options;
    options.download.retry_pauses = {1ms, 1ms};

    std::optional<Result<void>> failed;
    std::thread pass(
        [&] { failed.emplace(download_all(items, *client, Stage::assets, {}, false, options)); });
    bool ready = test::eventually(
        [&] { return host->request_count() >= 3 && std::filesystem::exists(items[0].target); });
    host.reset();
    pass.join();
    ASSERT_TRUE(ready);
    ASSERT_TRUE(failed.has_value());
    ASSERT_FALSE(failed->ok());
    EXPECT_EQ(failed->error(), new_error(ErrorCode::network, "error sending request"));
    EXPECT_EQ(sandbox.read_file(items[0].target), bodies[0]);
    std::vector<std::uint64_t> stored;
    for (int i = 1; i < 3; ++i) {
        EXPECT_FALSE(std::filesystem::exists(items[i].target));
        std::string part = sandbox.read_file(part_path(items[i].target));
        EXPECT_EQ(part, bodies[i].substr(0, part.size()));
        stored.push_back(part.size());
    }

    test::LoopbackServer back(port);
    for (int i = 0; i < 3; ++i)
        back.route("GET", "/f" + std::to_string(i),
                   Reply{.body = bodies[i], .range = RangeMode::honour});
    auto result = download_all(items, *client, Stage::assets, {}, false, options);
    ASSERT_TRUE(result.ok()) << debug_error(result.error());
    std::vector<std::string> asked;
    for (const auto& request : back.requests())
        asked.push_back(request.path + " " + request.header("Range").value_or("whole"));
    std::sort(asked.begin(), asked.end());
    // A transfer cut before its answer began has nothing to resume from.
    auto rest = [](std::uint64_t from) {
        return from == 0 ? std::string("whole") : "bytes=" + std::to_string(from) + "-";
    };
    EXPECT_EQ(asked,
              (std::vector<std::string>{"/f1 " + rest(stored[0]), "/f2 " + rest(stored[1])}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sandbox.read_file(items[i].target), bodies[i]);
}

// A large damaged file first, small ones behind it: its digest ends last, yet
// it is the first missing file, whatever the number of workers.
TEST(CheckPass, FindsEveryFileThatIsNotCurrentInListOrder) {
    test::Sandbox sandbox;
    struct File {
        std::size_t size;
        enum { right, damaged, wrong_size, missing, folder } state;
    };
    const std::vector<File> files{
        {16 << 20, File::damaged}, {3000, File::right},   {3000, File::damaged},
        {3000, File::wrong_size},  {3000, File::missing}, {3000, File::folder},
        {3000, File::right},       {10, File::damaged},
    };
    std::vector<DownloadItem> items;
    std::vector<char> plain, verified;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string body = body_of(static_cast<int>(i), files[i].size);
        auto target = sandbox.root() / ("f" + std::to_string(i));
        items.push_back({"http://127.0.0.1:1/f", target, body.size(), sha1_digest(body)});
        switch (files[i].state) {
            case File::right:
                sandbox.write_file(target, body);
                break;
            case File::damaged:
                body[body.size() / 2] ^= 1;
                sandbox.write_file(target, body);
                break;
            case File::wrong_size:
                sandbox.write_file(target, body + "x");
                break;
            case File::missing:
                break;
            case File::folder:
                std::filesystem::create_directories(target);
                break;
        }
        bool metadata_right = files[i].state == File::right || files[i].state == File::damaged;
        plain.push_back(!metadata_right);
        verified.push_back(files[i].state != File::right);
    }
    for (std::size_t workers : {1, 2, 3, 12, 100}) {
        SCOPED_TRACE(workers);
        EXPECT_EQ(collect_missing_files(items, false, workers), plain);
        EXPECT_EQ(collect_missing_files(items, true, workers), verified);
    }
    EXPECT_TRUE(collect_missing_files({}, true).empty());

    // The download pass is handed the missing items in the same order.
    std::vector<std::string> handed;
    PassOptions options;
    options.before_download = [&](std::span<DownloadItem> missing) -> Result<void> {
        for (const DownloadItem& item : missing)
            handed.push_back(std::filesystem::path(item.target).filename());
        return new_error(ErrorCode::checksum, "stop here");
    };
    auto client = *http::make_client(http::download_config());
    EXPECT_FALSE(
        download_all(items, *client, Stage::assets, ProgressCallback(), true, options).ok());
    EXPECT_EQ(handed, (std::vector<std::string>{"f0", "f2", "f3", "f4", "f5", "f7"}));
}

TEST(UniqueTargets, KeepsTheFirstOfEachTarget) {
    std::vector<DownloadItem> items{{"http://a/1", "/g/x", 1, std::nullopt},
                                    {"http://a/2", "/g/y", 2, std::nullopt},
                                    {"http://a/3", "/g/./x", 3, std::nullopt},
                                    {"http://a/4", "/g/y", 4, std::nullopt},
                                    {"http://a/5", "/g//y", 5, std::nullopt},
                                    {"http://a/6", "/g/z/../x", 6, std::nullopt},
                                    {"http://a/7", "/g/x/.", 7, std::nullopt},
                                    {"http://a/8", "/g/..x", 8, std::nullopt},
                                    {"http://a/9", "/g/.../x", 9, std::nullopt},
                                    {"http://a/10", "/g/a/../y", 10, std::nullopt}};
    auto unique = unique_targets(items);
    ASSERT_EQ(unique.size(), 5u);
    EXPECT_EQ(unique[0].url, "http://a/1");
    EXPECT_EQ(unique[1].url, "http://a/2");
    // "/g/x/." is the folder form "/g/x/", another target.
    EXPECT_EQ(unique[2].url, "http://a/7");
    EXPECT_EQ(unique[3].url, "http://a/8");
    EXPECT_EQ(unique[4].url, "http://a/9");
}

}  // namespace
}  // namespace lkl::download
