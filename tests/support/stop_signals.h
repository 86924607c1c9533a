#pragma once

#include <poll.h>

#include "app/stop_signal.h"

namespace lkl::test {

// Whether the signal has fired, seen as the game watcher sees it: its
// descriptor is readable. Never waits.
inline bool has_fired(const app::StopSignal& signal) {
    pollfd watched{signal.poll_fd(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1;
}

}  // namespace lkl::test
