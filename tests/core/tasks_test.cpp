#include "core/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace lkl {
namespace {

TEST(Tasks, BlockingJobThatThrowsBecomesInternal) {
    auto result =
        run_blocking<Result<int>>([]() -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "internal");
    EXPECT_EQ(run_blocking<Result<int>>([]() -> Result<int> { return 5; }).value(), 5);
}

TEST(Tasks, LongTasksDoNotHoldUpOthers) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    auto& runner = TaskRunner::global();
    // Far more waiting tasks than any pool would have threads.
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(runner
                        .spawn([&] {
                            std::unique_lock lock(mutex);
                            cv.wait(lock, [&] { return release; });
                        })
                        .ok());
    }
    std::promise<void> quick;
    ASSERT_TRUE(runner.spawn([&] { quick.set_value(); }).ok());
    quick.get_future().wait();
    {
        std::lock_guard guard(mutex);
        release = true;
    }
    cv.notify_all();
    runner.wait_idle();
    EXPECT_EQ(runner.running(), 0u);
}

void refuse_thread(std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST(Tasks, ATaskWithoutAThreadIsAnInternalErrorAndNeverCounted) {
    TaskRunner runner(refuse_thread);
    bool ran = false;
    auto spawned = runner.spawn([&] { ran = true; });
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error().code(), "internal");
    EXPECT_FALSE(ran);
    EXPECT_EQ(runner.running(), 0u);
    runner.wait_idle();  // returns: nothing is running
}

TEST(Tasks, WhatATaskOrAPooledJobThrowsIsLoggedAndTheRestGoesOn) {
    TaskRunner runner;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(runner.spawn([] { throw std::runtime_error("task boom"); }).ok());
    runner.wait_idle();
    BlockingPool pool(1);
    pool.post([] { throw std::runtime_error("job boom"); });
    EXPECT_EQ(pool.submit([] { return 7; }).get(), 7) << "the pool's thread is still there";
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("a task threw: task boom"), std::string::npos) << log;
    EXPECT_NE(log.find("a blocking job threw: job boom"), std::string::npos) << log;
    EXPECT_EQ(runner.running(), 0u);
}

TEST(Tasks, AQueueRunsItsJobsOneAtATimeInTheOrderPosted) {
    TaskRunner runner;
    SerialQueue queue(runner);
    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<int> running = 0;
    std::atomic<int> overlapped = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(queue
                        .post([&, i] {
                            if (++running > 1)
                                ++overlapped;
                            {
                                std::lock_guard guard(mutex);
                                ran.push_back(i);
                            }
                            --running;
                            if (i == 50)
                                throw std::runtime_error("queued boom");
                        })
                        .ok());
    }
    runner.wait_idle();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("a queued job threw: queued boom"), std::string::npos) << log;
    std::vector<int> in_order(200);
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(ran, in_order);
    EXPECT_EQ(overlapped, 0);
}

// What the program does before it ends: a job still held (a save in its
// flush) is waited for, and so is the one queued behind it.
TEST(Tasks, WaitingForAQueueLastsUntilItsLastJobHasEnded) {
    TaskRunner runner;
    SerialQueue queue(runner);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ended = 0;
    ASSERT_TRUE(queue
                    .post([&, released] {
                        released.wait();
                        ++ended;
                    })
                    .ok());
    ASSERT_TRUE(queue.post([&] { ++ended; }).ok());
    std::atomic<bool> returned = false;
    std::thread waiter([&] {
        queue.wait_idle();
        returned = true;
    });
    EXPECT_FALSE(test::eventually([&] { return returned.load(); }, std::chrono::milliseconds(200)));
    release.set_value();
    waiter.join();
    EXPECT_EQ(ended, 2);
    runner.wait_idle();
    // A queue with nothing in it does not wait at all.
    queue.wait_idle();
}

// Work that must come after the jobs posted so far takes a ticket: waiting
// for it lasts until those jobs have ended, not the ones posted later.
TEST(Tasks, AQueueTicketWaitsForTheJobsBeforeItOnly) {
    TaskRunner runner;
    SerialQueue queue(runner);
    std::promise<void> release_first;
    std::promise<void> release_second;
    std::shared_future<void> first = release_first.get_future().share();
    std::shared_future<void> second = release_second.get_future().share();
    EXPECT_EQ(queue.ticket(), 0u);
    ASSERT_TRUE(queue.post([first] { first.wait(); }).ok());
    const std::uint64_t ticket = queue.ticket();
    EXPECT_EQ(ticket, 1u);
    ASSERT_TRUE(queue.post([second] { second.wait(); }).ok());
    std::atomic<bool> returned = false;
    std::thread waiter([&] {
        queue.wait_for(ticket);
        returned = true;
    });
    EXPECT_FALSE(test::eventually([&] { return returned.load(); }, std::chrono::milliseconds(200)));
    release_first.set_value();
    EXPECT_TRUE(test::eventually([&] { return returned.load(); }))
        << "waited for a job posted after the ticket";
    release_second.set_value();
    waiter.join();
    runner.wait_idle();
}

TEST(Tasks, AQueueWithoutAThreadRefusesEachJobAndKeepsNone) {
    TaskRunner runner(refuse_thread);
    SerialQueue queue(runner);
    int ran = 0;
    for (int i = 0; i < 2; ++i) {
        auto posted = queue.post([&] { ++ran; });
        ASSERT_FALSE(posted.ok());
        EXPECT_EQ(posted.error().code(), "internal");
    }
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(runner.running(), 0u);
}

// Work `depth` levels deep, each level submitted to the pool from the level
// above and waited for there; gives the depth it reached.
int nest(BlockingPool& pool, int depth) {
    if (depth == 0)
        return 0;
    return pool.submit([&pool, depth] { return nest(pool, depth - 1); }).get() + 1;
}

TEST(Tasks, ASaturatedPoolWhoseJobsSubmitAndWaitFinishes) {
    struct Case {
        std::size_t threads;
        int depth;
    } cases[] = {{8, 1}, {8, 3}, {1, 2}};
    // The limit only keeps a pool that waits for itself from hanging the run.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.depth << " deep");
        // Left to leak if a job never ends: its thread could not be joined.
        auto* pool = new BlockingPool(c.threads);
        // Every thread holds a job before any job submits, so no thread is free
        // to take the submitted work from the queue.
        auto all_busy = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(pool->size()));
        std::vector<std::future<int>> jobs;
        for (std::size_t i = 0; i < pool->size(); ++i) {
            jobs.push_back(pool->submit([pool, all_busy, depth = c.depth] {
                all_busy->arrive_and_wait();
                return nest(*pool, depth);
            }));
        }
        std::size_t finished = 0;
        for (auto& job : jobs) {
            if (job.wait_until(give_up) == std::future_status::ready && job.get() == c.depth)
                ++finished;
        }
        EXPECT_EQ(finished, jobs.size()) << "jobs that finished";
        if (finished == jobs.size())
            delete pool;
    }
}

}  // namespace
}  // namespace lkl
