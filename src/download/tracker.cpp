#include "download/tracker.h"

#include <algorithm>

namespace lkl::download {

ProgressTracker::ProgressTracker(ProgressCallback callback, Stage stage, std::uint64_t total,
                                 const Clock& clock)
    : callback_(std::move(callback)), stage_(stage), total_(total), clock_(clock) {
    last_report_ = clock_.now();
    callback_(Progress{stage_, 0, total_, {}});
}

void ProgressTracker::add(std::uint64_t bytes) {
    done_.fetch_add(bytes, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        auto passed = clock_.now() - last_report_;
        if (passed <= kQuietPeriod)
            return;  // also when the clock reads earlier
        last_report_ = clock_.now();
    }
    // done is read after the lock, so the report may include bytes other callers
    // added since; sizes that were unknown or bytes counted twice on a resume
    // can push done past total, which a report never shows.
    callback_(Progress{stage_, std::min(done(), total_), total_, {}});
}

void ProgressTracker::finish() {
    done_.store(total_, std::memory_order_relaxed);
    callback_(Progress{stage_, total_, total_, {}});
}

}  // namespace lkl::download
