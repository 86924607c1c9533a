#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/fd.h"
#include "core/result.h"
#include "download/digest.h"

namespace lkl::download {

// Hashes a file on a thread of its own while another thread writes it. The
// writer tells how far the file is written; the digest reads up to there, in
// order, through a descriptor of its own, so the writer never waits for it
// but at the very end. A large file then arrives at the speed of the network
// or the disk, not of one core's digest, and the thread that writes it keeps
// serving its other transfers. The thread hashes at most 4 MiB a turn and
// looks at its stop between turns, so dropping it (a failed or cancelled
// transfer) waits for one turn at most, never for the whole backlog behind
// the writer.
class TrailingDigest {
  public:
    // Starts the thread. `fd` reads the file being written; `digest` already
    // holds the file's first `from` bytes and is taken over. `on_done` runs on
    // the digest's thread once the end given to finish() has been hashed, or
    // reading failed. None when no thread can be started: the digest is then
    // left to the caller as it was.
    static std::unique_ptr<TrailingDigest> start(UniqueFd fd, std::uint64_t from,
                                                 StreamDigest& digest,
                                                 std::function<void()> on_done = {});
    // Stops the thread at the end of its turn and waits for it.
    ~TrailingDigest();
    TrailingDigest(const TrailingDigest&) = delete;
    TrailingDigest& operator=(const TrailingDigest&) = delete;

    // The file holds at least `length` bytes now.
    void written(std::uint64_t length);
    // The file ends at `length`: hash up to there, then call on_done.
    void finish(std::uint64_t length);
    // After finish(): the end has been hashed or reading failed.
    bool done() const;
    // Waits for done(); the lower-case hex of the file's first `length`
    // bytes, or why they could not be read (a file shorter than it was said
    // to be, for one).
    Result<std::string> result();

  private:
    TrailingDigest(UniqueFd fd, std::uint64_t from, StreamDigest& digest,
                   std::function<void()> on_done);
    void run();
    // Gives the result once; the first end counts.
    void end(Result<std::string> result);

    UniqueFd fd_;
    StreamDigest digest_;
    std::function<void()> on_done_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t hashed_;
    std::uint64_t written_;
    std::optional<std::uint64_t> end_;
    bool stop_ = false;
    bool done_ = false;
    std::optional<Result<std::string>> result_;
    std::thread thread_;
};

}  // namespace lkl::download
