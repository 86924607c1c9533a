#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/fence.h"
#include "core/result.h"

namespace lkl {

// Runs each asynchronous command on a thread of its own. Some tasks wait for
// minutes (Google sign-in) or hours (the game watcher), so a small fixed pool
// would let them starve everything else.
class TaskRunner {
  public:
    // Runs `body` on a new thread; throws std::system_error when no thread can
    // be made, as std::thread does. Tests put in one that fails.
    using ThreadStarter = void (*)(std::function<void()> body);
    static void start_detached_thread(std::function<void()> body);

    explicit TaskRunner(ThreadStarter start = start_detached_thread) : start_(start) {}
    static TaskRunner& global();

    // {"internal", …} when no thread could be made: the task never runs, and
    // the caller answers for it. A task that throws is logged on stderr.
    Result<void> spawn(std::function<void()> task);
    // Blocks until every spawned task has ended; for tests and orderly exits.
    void wait_idle();
    std::size_t running() const;

  private:
    ThreadStarter start_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t running_ = 0;
};

// Runs jobs one at a time, in the order they were posted, each after the one
// before has ended, on a task of the runner that lasts while jobs are waiting:
// work whose order is part of its meaning (one save after another) without
// holding up the thread that posts it. A job that throws is logged on stderr
// and the next one runs.
class SerialQueue {
  public:
    explicit SerialQueue(TaskRunner& runner = TaskRunner::global());

    // {"internal", …} when no thread could be had for the task: this job never
    // runs, and the caller answers for it. Jobs already waiting are not
    // touched.
    Result<void> post(std::function<void()> job);

    // How many jobs have been posted so far (refused ones not counted): work
    // that must come after them takes this as its ticket and, wherever it
    // runs, waits for it with wait_for().
    std::uint64_t ticket() const;
    // Blocks until the first `ticket` jobs posted have ended. Jobs end in the
    // order they were posted, so later ones are not waited for.
    void wait_for(std::uint64_t ticket);
    // Blocks until every job posted so far has ended.
    void wait_idle();

  private:
    struct Line;
    static void drain(Line& line);

    TaskRunner& runner_;
    // Shared with the task that drains it, which ends after its last job and
    // may so outlive the queue by a moment.
    std::shared_ptr<Line> line_;
};

// A fixed set of threads for work that blocks on the disk or the CPU: digests
// of files already on disk, archive extraction, file walks and copies. A job
// that throws is logged on stderr and the thread goes on with the next one.
// Posted jobs run on the caller's thread when not one thread could be made,
// and when the caller is itself a thread of a blocking pool: a job that waited
// for work queued behind it would hold its thread for ever once every thread
// waits so, and on a pool thread the work may block as well as anywhere.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t threads);
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    static BlockingPool& global();
    std::size_t size() const { return threads_.size(); }

    void post(std::function<void()> job);

    template <class F>
    auto submit(F&& job) -> std::future<std::invoke_result_t<F>> {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
        auto future = task->get_future();
        post([task] { (*task)(); });
        return future;
    }

  private:
    void work();
    void run_guarded(std::function<void()>& job);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Runs a job on the blocking pool and waits for its value; a job that throws
// becomes the "internal" error rather than unwinding through the caller.
// Safe from a pool job too: there the job runs in place.
template <class R, class F>
R run_blocking(F&& job) {
    auto future = BlockingPool::global().submit(std::forward<F>(job));
    return catching_result([&future]() -> R { return future.get(); });
}

}  // namespace lkl
