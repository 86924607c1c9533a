#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "download/progress.h"

namespace lkl::download {

// Turns the byte counts of one download pass into reports without flooding the
// page: at most one report per 80 ms besides the start and the pass's last one.
// Safe to feed from any number of threads at once.
class ProgressTracker {
  public:
    // Anything at or below this since the last report is too soon.
    static constexpr std::chrono::nanoseconds kQuietPeriod{79'999'999};

    // Reports {stage, 0, total, ""} at once. The clock must outlive the tracker.
    ProgressTracker(ProgressCallback callback, Stage stage, std::uint64_t total,
                    const Clock& clock = system_clock());
    ProgressTracker(const ProgressTracker&) = delete;
    ProgressTracker& operator=(const ProgressTracker&) = delete;

    void add(std::uint64_t bytes);
    // The pass's end: done becomes total and {stage, total, total, ""} is reported
    // whatever the time since the last report.
    void finish();

    Stage stage() const { return stage_; }
    std::uint64_t total() const { return total_; }
    std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }

  private:
    ProgressCallback callback_;
    Stage stage_;
    std::uint64_t total_;
    const Clock& clock_;
    std::atomic<std::uint64_t> done_{0};
    // Guards last_report_ alone; the callback never runs under it.
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_report_;
};

}  // namespace lkl::download
