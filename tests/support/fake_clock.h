#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/clock.h"

namespace lkl::test {

// A clock that moves only when the test says so. Safe to read from any thread.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::int64_t unix_seconds = 1'700'000'000);

    std::chrono::steady_clock::time_point now() const override;
    std::int64_t unix_seconds() const override;

    // Moves both the steady time and the wall time forward.
    void advance(std::chrono::nanoseconds step);
    // Sets the wall time alone (a clock change); steady time is not touched.
    void set_unix_seconds(std::int64_t seconds);

  private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_;
    std::chrono::nanoseconds unix_;
};

}  // namespace lkl::test
