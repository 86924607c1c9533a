#include "core/tasks.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace lkl {

namespace {

// Set for the life of each blocking pool thread.
thread_local bool pool_thread = false;

}  // namespace

void TaskRunner::start_detached_thread(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

TaskRunner& TaskRunner::global() {
    static TaskRunner* runner = new TaskRunner;  // outlives detached tasks at exit
    return *runner;
}

Result<void> TaskRunner::spawn(std::function<void()> task) {
    // Counted under the lock that the task's end takes too, so a task that
    // ends at once cannot be uncounted before it was counted.
    std::lock_guard guard(mutex_);
    try {
        start_([this, task = std::move(task)] {
            fenced("a task", task);
            std::lock_guard guard(mutex_);
            if (--running_ == 0)
                idle_.notify_all();
        });
    } catch (const std::system_error& failure) {
        return new_error(ErrorCode::internal,
                         std::string("no thread for a task: ") + failure.what());
    }
    ++running_;
    return {};
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return running_ == 0; });
}

std::size_t TaskRunner::running() const {
    std::lock_guard guard(mutex_);
    return running_;
}

struct SerialQueue::Line {
    std::mutex mutex;
    std::condition_variable job_ended;
    std::deque<std::function<void()>> jobs;
    // While set, a task is running that takes every waiting job in turn.
    bool draining = false;
    // Jobs taken and jobs ended since the start; they end in the same order.
    std::uint64_t posted = 0;
    std::uint64_t ended = 0;
};

void SerialQueue::drain(Line& line) {
    std::unique_lock lock(line.mutex);
    while (!line.jobs.empty()) {
        {
            std::function<void()> job = std::move(line.jobs.front());
            line.jobs.pop_front();
            lock.unlock();
            fenced("a queued job", job);
        }
        lock.lock();
        ++line.ended;
        line.job_ended.notify_all();
    }
    line.draining = false;
}

SerialQueue::SerialQueue(TaskRunner& runner) : runner_(runner), line_(std::make_shared<Line>()) {}

Result<void> SerialQueue::post(std::function<void()> job) {
    // Held across the spawn: a job posted meanwhile must find either a task
    // that will take it or the refusal, never a line that nobody drains.
    std::lock_guard guard(line_->mutex);
    line_->jobs.push_back(std::move(job));
    if (!line_->draining) {
        auto spawned = runner_.spawn([line = line_] { drain(*line); });
        if (!spawned.ok()) {
            line_->jobs.pop_back();
            return spawned;
        }
        line_->draining = true;
    }
    ++line_->posted;
    return {};
}

std::uint64_t SerialQueue::ticket() const {
    std::lock_guard guard(line_->mutex);
    return line_->posted;
}

void SerialQueue::wait_for(std::uint64_t ticket) {
    std::unique_lock lock(line_->mutex);
    line_->job_ended.wait(lock, [&] { return line_->ended >= ticket; });
}

void SerialQueue::wait_idle() {
    wait_for(ticket());
}

BlockingPool::BlockingPool(std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    threads_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back([this] { work(); });
    } catch (const std::system_error& failure) {
        // Fewer threads only make the pool slower.
        std::fprintf(stderr, "blocking pool: %zu of %zu threads: %s\n", threads_.size(), threads,
                     failure.what());
    }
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
    if (threads_.empty() || pool_thread) {
        run_guarded(job);
        return;
    }
    {
        std::lock_guard guard(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BlockingPool::run_guarded(std::function<void()>& job) {
    fenced("a blocking job", job);
}

void BlockingPool::work() {
    pool_thread = true;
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
        run_guarded(job);
    }
}

}  // namespace lkl
