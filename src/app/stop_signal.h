#pragma once

#include <atomic>
#include <memory>

namespace lkl::app {

// A one-shot request to stop the running game. play stores one in AppState
// for each game it starts and keeps a shared handle for the watcher;
// stop_game takes it out and fires it. Firing twice, or firing after the
// watcher has gone, does nothing.
//
// The watcher puts poll_fd() into a poll() beside the game's pidfd: the
// descriptor turns readable when the signal fires and stays readable.
class StopSignal {
  public:
    static std::shared_ptr<StopSignal> create();

    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void fire();
    // An eventfd, or -1 when the system could not give one: then no stop could
    // reach the game, and play does not start it.
    int poll_fd() const { return event_fd_; }
    // Why there is no descriptor (an errno value); 0 when there is one.
    int poll_fd_error() const { return poll_fd_error_; }

  private:
    std::atomic<bool> fired_{false};
    int event_fd_ = -1;
    int poll_fd_error_ = 0;
};

}  // namespace lkl::app
