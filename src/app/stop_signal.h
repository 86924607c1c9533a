#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace lkl::app {

// A one-shot request to stop the running game. play stores one in AppState
// for each game it starts and keeps a shared handle for the watcher;
// stop_game takes it out and fires it. Firing twice, or firing after the
// watcher has gone, does nothing.
//
// The watcher can block in wait()/wait_for(), or put poll_fd() into a poll()
// beside the game's pidfd: the descriptor turns readable when the signal
// fires and stays readable.
class StopSignal {
  public:
    static std::shared_ptr<StopSignal> create();

    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void fire();
    bool fired() const;
    void wait() const;
    // True when the signal fired within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const;
    // An eventfd, or -1 when the system could not give one (then use wait_for).
    int poll_fd() const { return event_fd_; }
    // Why there is no descriptor (an errno value); 0 when there is one.
    int poll_fd_error() const { return poll_fd_error_; }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool fired_ = false;
    int event_fd_ = -1;
    int poll_fd_error_ = 0;
};

}  // namespace lkl::app
