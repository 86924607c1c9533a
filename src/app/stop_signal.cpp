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
    if (fired_.exchange(true))
        return;
    if (event_fd_ >= 0) {
        std::uint64_t one = 1;
        // The counter starts at 0 and is written once, so this cannot block or
        // overflow; nobody reads it back, which keeps the descriptor readable.
        [[maybe_unused]] auto written = ::write(event_fd_, &one, sizeof one);
    }
}

}  // namespace lkl::app
