#include "support/fake_clock.h"

namespace lkl::test {

// Steady time starts well away from zero so that code subtracting an interval
// from "now" never goes below the epoch of the steady clock.
FakeClock::FakeClock(std::int64_t unix_seconds)
    : now_(std::chrono::steady_clock::time_point(std::chrono::hours(24 * 365))),
      unix_(std::chrono::seconds(unix_seconds)) {}

std::chrono::steady_clock::time_point FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::int64_t FakeClock::unix_seconds() const {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::seconds>(unix_).count();
}

void FakeClock::advance(std::chrono::nanoseconds step) {
    std::lock_guard lock(mutex_);
    now_ += step;
    unix_ += step;
}

void FakeClock::set_unix_seconds(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    unix_ = std::chrono::seconds(seconds);
}

}  // namespace lkl::test
