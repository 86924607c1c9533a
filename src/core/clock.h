#pragma once

#include <chrono>
#include <cstdint>

namespace lkl {

// The one source of time for code that waits, measures or stamps. Production code
// takes `system_clock()`; tests pass a clock they advance by hand, so nothing has
// to sleep to see time pass.
struct Clock {
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual std::int64_t unix_seconds() const = 0;
};

namespace detail {
struct SystemClock final : Clock {
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
    std::int64_t unix_seconds() const override {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
};
}  // namespace detail

inline const Clock& system_clock() {
    static const detail::SystemClock clock;
    return clock;
}

}  // namespace lkl
