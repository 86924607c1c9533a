#include "app/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace lkl::app {

std::shared_ptr<StopSignal> StopSignal::create() {
    return std::make_shared<StopSignal>();
}

StopSignal::StopSignal()
    : event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      poll_fd_error_(event_fd_ < 0 ? errno : 0) {}

StopSignal::~StopSignal() {
    if (event_fd_ >= 0)
        ::close(event_fd_);
}

void StopSignal::fire() {
    {
        std::lock_guard guard(mutex_);
        if (fired_)
            return;
        fired_ = true;
    }
    if (event_fd_ >= 0) {
        std::uint64_t one = 1;
        // The counter starts at 0 and is written once, so this cannot block or
        // overflow; nobody reads it back, which keeps the descriptor readable.
        [[maybe_unused]] auto written = ::write(event_fd_, &one, sizeof one);
    }
    changed_.notify_all();
}

bool StopSignal::fired() const {
    std::lock_guard guard(mutex_);
    return fired_;
}

void StopSignal::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return fired_; });
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return fired_; });
}

}  // namespace lkl::app
