/*
 * Drives a ProgressTracker with a fake clock and records what it reports, so the 80 ms limit can
 * be tested to the nanosecond. Creating a tracker reports at once, which is why the counts below
 * include a start report. Additions are always summed, but one turns into a report only when the
 * period has run out.
 */
#include "download/tracker.h"

#include <gtest/gtest.h>

#include <barrier>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace lkl::download {
namespace {

using namespace std::chrono_literals;

// Collects reports under a lock, since a tracker may call back from several threads. The callback
// holds a pointer to this object, so the recorder must outlive the trackers that use it.
struct Recorder {
    std::mutex mutex;
    std::vector<Progress> reports;

    ProgressCallback callback() {
        return ProgressCallback([this](Progress progress) {
            std::lock_guard lock(mutex);
            reports.push_back(std::move(progress));
        });
    }
};

TEST(ProgressTracker, ReportsAtMostOncePer80Milliseconds) {
    test::FakeClock clock;
    Recorder recorder;
    ProgressTracker tracker(recorder.callback(), Stage::assets, 1000, clock);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0], (Progress{Stage::assets, 0, 1000, ""}));

    // Within the quiet period every addition counts but none reports.
    tracker.add(10);
    // One nanosecond short of 80 ms.
    clock.advance(79'999'999ns);
    tracker.add(20);
    EXPECT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(tracker.done(), 30u);

    // Exactly 80 ms after the start report: one report counting everything.
    clock.advance(1ns);
    tracker.add(5);
    ASSERT_EQ(recorder.reports.size(), 2u);
    // 10 + 20 + 5: the additions that stayed quiet are included.
    EXPECT_EQ(recorder.reports[1], (Progress{Stage::assets, 35, 1000, ""}));

    // The period starts again from that report.
    clock.advance(40ms);
    tracker.add(1);
    EXPECT_EQ(recorder.reports.size(), 2u);
    clock.advance(40ms);
    tracker.add(1);
    ASSERT_EQ(recorder.reports.size(), 3u);
    EXPECT_EQ(recorder.reports[2].done, 37u);

    // Reports the total, 1000, although only 37 was added, and does so without waiting for the
    // period to end.
    tracker.finish();
    ASSERT_EQ(recorder.reports.size(), 4u);
    EXPECT_EQ(recorder.reports[3], (Progress{Stage::assets, 1000, 1000, ""}));
}

TEST(ProgressTracker, DoneIsCappedAtTotal) {
    test::FakeClock clock;
    Recorder recorder;
    ProgressTracker capped(recorder.callback(), Stage::mods, 100, clock);
    clock.advance(100ms);
    capped.add(250);
    ProgressTracker unsized(recorder.callback(), Stage::mods, 0, clock);
    clock.advance(100ms);
    unsized.add(42);

    // Both trackers write to one recorder: entries 0 and 2 are their start reports, 1 and 3 come
    // from the additions.
    ASSERT_EQ(recorder.reports.size(), 4u);
    EXPECT_EQ(recorder.reports[1], (Progress{Stage::mods, 100, 100, ""}));
    EXPECT_EQ(recorder.reports[2], (Progress{Stage::mods, 0, 0, ""}));
    EXPECT_EQ(recorder.reports[3], (Progress{Stage::mods, 0, 0, ""}));
    // The cap applies to reports only; the tracker's own count keeps the full 250.
    EXPECT_EQ(capped.done(), 250u);
}

TEST(ProgressTracker, ConcurrentAdditionsAfterAQuietPeriodReportOnce) {
    test::FakeClock clock;
    Recorder recorder;
    ProgressTracker tracker(recorder.callback(), Stage::libraries, 1'000'000, clock);
    // The clock stands still from here on, so exactly one report is due however long the threads
    // take.
    clock.advance(200ms);

    constexpr int kThreads = 8;
    // Holds the threads until all eight are running, so that they compete for that one report.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int n = 0; n < 1000; ++n)
                tracker.add(1);
        });
    }
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(tracker.done(), 8000u);
    // The start report plus one. What that one counted depends on how the threads interleave, so
    // it is not checked.
    EXPECT_EQ(recorder.reports.size(), 2u);
}

}  // namespace
}  // namespace lkl::download
