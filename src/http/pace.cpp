#include "http/pace.h"

#include <algorithm>

namespace lkl::http {

PaceWindow::PaceWindow(std::size_t least, Clock::duration window, TimePoint start)
    : least_(std::max<std::size_t>(least, 1)), window_(window), start_(start) {}

void PaceWindow::arrived(TimePoint at, std::size_t bytes) {
    if (bytes == 0)
        return;
    latest_.emplace_back(at - discounted_, bytes);
    latest_bytes_ += bytes;
    while (latest_bytes_ - latest_.front().second >= least_) {
        latest_bytes_ -= latest_.front().second;
        latest_.pop_front();
    }
}

void PaceWindow::discount(Clock::duration held) {
    if (held.count() > 0)
        discounted_ += held;
}

PaceWindow::TimePoint PaceWindow::deadline() const {
    // Bytes from the oldest kept arrival on make up `least`, bytes after it
    // do not: a window still holds `least` while it reaches back to that
    // arrival. Before `least` bytes have come at all, only the start counts.
    TimePoint from = latest_bytes_ >= least_ ? latest_.front().first : start_;
    return from + discounted_ + window_;
}

}  // namespace lkl::http
