#include "core/tasks.h"

#include <algorithm>

namespace lkl {

TaskRunner& TaskRunner::global() {
    static TaskRunner* runner = new TaskRunner;  // outlives detached tasks at exit
    return *runner;
}

void TaskRunner::spawn(std::function<void()> task) {
    {
        std::lock_guard guard(mutex_);
        ++running_;
    }
    try {
        std::thread([this, task = std::move(task)] {
            try {
                task();
            } catch (...) {
                // A command body reports failures as values; anything thrown here is a
                // bug, and ending the process would lose the player's running game.
            }
            finished();
        }).detach();
    } catch (...) {
        // No thread: the task never ran, and wait_idle must not wait for it.
        finished();
        throw;
    }
}

void TaskRunner::finished() {
    std::lock_guard guard(mutex_);
    if (--running_ == 0)
        idle_.notify_all();
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TaskRunner::running() const {
    std::lock_guard guard(mutex_);
    return running_;
}

BlockingPool::BlockingPool(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

BlockingPool::~BlockingPool() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

BlockingPool& BlockingPool::global() {
    static BlockingPool* pool = new BlockingPool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

void BlockingPool::post(std::function<void()> job) {
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BlockingPool::work() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

Error error_from_join(std::exception_ptr failure) {
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return new_error("internal", std::string("task panicked: ") + e.what());
    } catch (...) {
    }
    return new_error("internal", "task panicked");
}

}  // namespace lkl
