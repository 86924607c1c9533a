/*
 * Checks that a TransferGroup drives several transfers from one thread and lets each end
 * separately. prepare() builds transfers that append their pieces to a string; the tests add them
 * by reference and keep ownership. The group is then driven to the end with perform(), or step by
 * step with turn(), which reports the transfers that have just ended. Destroying a transfer takes
 * it out of its group, and wake() brings a waiting turn() back from another thread.
 */
#include "http/transfer_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http_fixture.h"

namespace lkl::http::testing {
namespace {

using namespace std::chrono_literals;
using test::Reply;

struct Collected {
    std::unique_ptr<Transfer> transfer;
    std::string body;
};

// Returns the pair on the heap because the chunk handler keeps a pointer to body: if the struct
// itself were moved or copied, that pointer would refer to the wrong string.
std::unique_ptr<Collected> prepare(const Client& client, Request request) {
    auto collected = std::make_unique<Collected>();
    StreamHandlers handlers{.on_chunk = [body = &collected->body](std::string_view chunk) {
        body->append(chunk);
        return Next::proceed;
    }};
    auto transfer = Transfer::create(client.config(), request, std::move(handlers));
    EXPECT_TRUE(transfer.ok());
    collected->transfer = transfer.release_value();
    return collected;
}

TEST_F(HttpTest, GroupDrivesItsTransfersAtOnceAndEndsEachOnItsOwn) {
    // /first answers only once the two others have been asked for, which a
    // group that ran its transfers one after another would never see.
    std::mutex mutex;
    std::condition_variable asked;
    int others = 0;
    server.route("GET", "/first", [&](const test::RecordedRequest&) {
        std::unique_lock lock(mutex);
        // Waiting releases the mutex, so the two other handlers can take it and count up. The
        // predicate also covers the case where both came first, and the 10 s bound turns a
        // one-by-one group into the answer "alone" instead of a hang.
        bool together = asked.wait_for(lock, 10s, [&] { return others == 2; });
        return Reply{.body = together ? "together" : "alone"};
    });
    for (const char* path : {"/second", "/third"}) {
        // The path is captured by value, since the handler runs after the loop variable is gone.
        server.route("GET", path, [&, path](const test::RecordedRequest&) {
            std::lock_guard lock(mutex);
            ++others;
            asked.notify_all();
            return Reply{.body = path};
        });
    }
    auto group = TransferGroup::create();
    ASSERT_TRUE(group.ok());
    std::vector<std::unique_ptr<Collected>> transfers;
    // No route exists for /missing. Its 404 is still an ok head, and it must not disturb the other
    // three.
    for (const char* path : {"/first", "/second", "/third", "/missing"})
        transfers.push_back(prepare(*client, Request{.url = server.url(path)}));
    for (auto& collected : transfers)
        ASSERT_TRUE((*group)->add(*collected->transfer).ok());
    (*group)->perform();
    EXPECT_TRUE((*group)->empty());

    std::vector<std::pair<int, std::string>> answers;
    for (auto& collected : transfers) {
        ASSERT_TRUE(collected->transfer->ended());
        auto head = collected->transfer->finish();
        answers.emplace_back(head.ok() ? head->status : -1, collected->body);
    }
    EXPECT_EQ(answers, (std::vector<std::pair<int, std::string>>{
                           {200, "together"}, {200, "/second"}, {200, "/third"}, {404, ""}}));
    // One request for each transfer, so nothing was repeated.
    EXPECT_EQ(server.request_count(), 4u);

    // A transfer runs once.
    EXPECT_FALSE((*group)->add(*transfers[0]->transfer).ok());
}

TEST_F(HttpTest, TransferDestroyedInItsGroupLeavesItAndTheRestGoOn) {
    server.route("GET", "/stuck", Reply{.body = "0123456789", .stalls = {test::Stall{2, 60s}}});
    server.route("GET", "/quick", Reply{.body = "quick"});
    auto group = TransferGroup::create();
    ASSERT_TRUE(group.ok());
    auto stuck = prepare(*client, Request{.url = server.url("/stuck")});
    auto quick = prepare(*client, Request{.url = server.url("/quick")});
    ASSERT_TRUE((*group)->add(*stuck->transfer).ok());
    ASSERT_TRUE((*group)->add(*quick->transfer).ok());

    // Turn until the stuck answer has begun to arrive.
    while (stuck->body.empty()) {
        auto ended = (*group)->turn();
        ASSERT_TRUE(ended.ok());
        // The quick transfer may end during this loop or later in perform(); the stuck one must
        // not end here at all.
        for (Transfer* transfer : *ended)
            EXPECT_EQ(transfer, quick->transfer.get());
    }
    // Destroyed while still in the group. If it stayed a member, perform() would have to wait for
    // the 60 s stall.
    stuck->transfer.reset();
    (*group)->perform();
    EXPECT_TRUE((*group)->empty());
    EXPECT_TRUE(quick->transfer->finish().ok());
    EXPECT_EQ(quick->body, "quick");
    // The string belongs to Collected, not to the transfer, so the two bytes sent before the stall
    // can still be read.
    EXPECT_EQ(stuck->body, "01");
}

TEST_F(HttpTest, AWakeFromAnotherThreadLetsTheDriverStopASilentTransfer) {
    // The way a download pass stops the transfers of its other threads: the
    // stopping thread records why and wakes the group; the driver, out of its
    // wait on a connection that sends nothing, destroys the transfer.
    server.route("GET", "/stuck", Reply{.body = "0123456789", .stalls = {test::Stall{2, 60s}}});
    auto group = TransferGroup::create();
    ASSERT_TRUE(group.ok());
    auto stuck = prepare(*client, Request{.url = server.url("/stuck")});
    ASSERT_TRUE((*group)->add(*stuck->transfer).ok());

    std::atomic<bool> stop{false};
    std::thread stopper;
    while (!stop.load()) {
        auto ended = (*group)->turn();
        // Leaves the loop instead of returning from the test, so that the stopper thread is still
        // joined below.
        if (!ended.ok() || !ended->empty()) {
            ADD_FAILURE() << "the transfer ended by itself, or the group failed";
            break;
        }
        // Starts the stopper once, and only after the first bytes have come, so that the
        // connection has reached its silent stretch.
        if (!stuck->body.empty() && !stopper.joinable())
            stopper = std::thread([&stop, &group = **group] {
                // The flag has to be set before the wake. The other way round, the driver could
                // return from turn(), still read false and go back to waiting on the silent
                // connection.
                stop.store(true);
                group.wake();
            });
    }
    if (stopper.joinable())
        stopper.join();
    // The wake by itself does not end the transfer; it only gives the driver the chance to destroy
    // it.
    EXPECT_FALSE(stuck->transfer->ended());
    stuck->transfer.reset();
    EXPECT_TRUE((*group)->empty());
    EXPECT_EQ(stuck->body, "01");
}

}  // namespace
}  // namespace lkl::http::testing
