/*
 * Hashes a growing file in turns on a second thread, with one mutex guarding the positions and
 * flags and one condition variable announcing their changes. written() and finish() move the goal
 * forward, run() hashes towards it with the lock released, and end() publishes the outcome and
 * wakes result(). Once the thread runs, the descriptor and the digest belong to it alone and need
 * no lock.
 */
#include "download/trailing_digest.h"

#include <algorithm>
#include <system_error>

#include "core/fence.h"

namespace lkl::download {

namespace {

// The most one turn hashes before the thread looks at its stop flag again.
constexpr std::uint64_t kTurn = std::uint64_t{4} << 20;

}  // namespace

std::unique_ptr<TrailingDigest> TrailingDigest::start(UniqueFd fd, std::uint64_t from,
                                                      StreamDigest& digest,
                                                      std::function<void()> on_done) {
    std::unique_ptr<TrailingDigest> trailing(
        new TrailingDigest(std::move(fd), from, digest, std::move(on_done)));
    try {
        // The thread holds a plain pointer, which stays good because the destructor joins before
        // any member goes.
        trailing->thread_ = std::thread([self = trailing.get()] {
            // A throw must still end the digest, or result() would wait forever.
            if (auto ran = catching([self] { self->run(); }); !ran.ok())
                self->end(ran.release_error());
        });
    } catch (const std::system_error&) {
        // The constructor has already taken the caller's digest, so it is moved back before the
        // object is dropped.
        digest = std::move(trailing->digest_);
        return nullptr;
    }
    return trailing;
}

TrailingDigest::TrailingDigest(UniqueFd fd, std::uint64_t from, StreamDigest& digest,
                               std::function<void()> on_done)
    : fd_(std::move(fd)),
      digest_(std::move(digest)),
      on_done_(std::move(on_done)),
      hashed_(from),
      written_(from) {}

TrailingDigest::~TrailingDigest() {
    {
        // Set under the lock, or the thread could miss it between testing its condition and
        // falling asleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TrailingDigest::written(std::uint64_t length) {
    {
        std::lock_guard lock(mutex_);
        if (length <= written_)
            return;
        written_ = length;
    }
    changed_.notify_all();
}

void TrailingDigest::finish(std::uint64_t length) {
    {
        std::lock_guard lock(mutex_);
        written_ = length;
        end_ = length;
    }
    changed_.notify_all();
}

bool TrailingDigest::done() const {
    std::lock_guard lock(mutex_);
    return done_;
}

Result<std::string> TrailingDigest::result() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return *result_;
}

void TrailingDigest::run() {
    std::optional<Result<std::string>> result;
    std::unique_lock lock(mutex_);
    while (!result) {
        // end_ counts on its own: when all bytes are hashed before finish() comes, an empty turn
        // must still produce the result.
        changed_.wait(lock, [this] { return stop_ || written_ > hashed_ || end_; });
        if (stop_)
            return;
        std::uint64_t from = hashed_;
        // With 10 MiB written and nothing hashed, the turns end at 4, 8 and 10 MiB.
        std::uint64_t to = std::min(written_, hashed_ + kTurn);
        std::optional<std::uint64_t> end = end_;
        lock.unlock();
        // Only this thread reads the file and the digest; the lock guards
        // the positions alone, so the writer is never kept waiting by a read.
        Result<void> fed = digest_file_range(fd_.get(), from, to, digest_);
        lock.lock();
        hashed_ = to;
        if (!fed.ok())
            result = fed.release_error();
        else if (end && hashed_ >= *end)
            result = digest_.finish_hex();
    }
    // end() takes the same mutex, which is not recursive.
    lock.unlock();
    end(std::move(*result));
}

void TrailingDigest::end(Result<std::string> result) {
    {
        std::lock_guard lock(mutex_);
        if (done_)
            return;
        result_ = std::move(result);
        done_ = true;
    }
    changed_.notify_all();
    // Runs outside the lock, so the callback may itself call done() or result().
    if (on_done_)
        fenced("a digest's end", on_done_);
}

}  // namespace lkl::download
