#include "http/pace.h"

#include <gtest/gtest.h>

#include <vector>

namespace lkl::http {
namespace {

using namespace std::chrono_literals;
using Clock = PaceWindow::Clock;

struct Arrival {
    std::chrono::milliseconds at;  // after the start
    std::size_t bytes;
};

// With 1,024 bytes in 30 s: where the answer goes silent, after the start,
// once the arrivals of each row are in.
TEST(PaceWindow, IsSilentOnceTheLatestWindowHoldsTooFewBytes) {
    struct Row {
        const char* name;
        std::vector<Arrival> arrivals;
        std::chrono::milliseconds silent_at;
    };
    for (const Row& row : {
             Row{"nothing yet: the first window ends it", {}, 30s},
             Row{"too little in the first window", {{1s, 600}, {20s, 400}}, 30s},
             Row{"enough in one piece", {{5s, 1024}}, 35s},
             Row{"enough in many pieces: from the piece that made it up",
                 {{1s, 512}, {2s, 256}, {3s, 256}},
                 31s},
             Row{"a later piece moves the window on", {{1s, 1024}, {10s, 1024}}, 40s},
             Row{"a trickle after a burst: a window after the burst",
                 {{1s, 4096}, {11s, 1}, {21s, 1}, {31s, 1}},
                 31s},
             Row{"a byte every 10 s never makes up the bound", {{10s, 1}, {20s, 1}, {29s, 1}}, 30s},
             Row{"a steady kilobyte a second", {{1s, 1024}, {2s, 1024}, {3s, 1024}}, 33s},
             Row{"half a kilobyte every 10 s: two pieces make it up",
                 {{10s, 512}, {20s, 512}, {30s, 512}, {40s, 512}},
                 60s},
             Row{"empty pieces count for nothing", {{5s, 1024}, {20s, 0}}, 35s},
         }) {
        auto start = Clock::now();
        PaceWindow pace(1024, 30s, start);
        for (const Arrival& arrival : row.arrivals)
            pace.arrived(start + arrival.at, arrival.bytes);
        EXPECT_EQ(pace.deadline() - start, row.silent_at) << row.name;
    }
}

// One byte makes it a plain silence limit: the window runs from the last
// arrival.
TEST(PaceWindow, WithOneByteIsASilenceLimit) {
    auto start = Clock::now();
    PaceWindow pace(1, 30s, start);
    EXPECT_EQ(pace.deadline() - start, 30s);
    pace.arrived(start + 10s, 1);
    pace.arrived(start + 12s, 5000);
    EXPECT_EQ(pace.deadline() - start, 42s);
}

// Time the reader held the answer up moves everything recorded so far, and
// not what arrives after it.
TEST(PaceWindow, DiscountedTimeIsNotThePeers) {
    auto start = Clock::now();
    PaceWindow pace(1024, 30s, start);
    pace.discount(5s);
    EXPECT_EQ(pace.deadline() - start, 35s);
    pace.arrived(start + 10s, 1024);
    EXPECT_EQ(pace.deadline() - start, 40s);
    pace.discount(3s);
    EXPECT_EQ(pace.deadline() - start, 43s);
    pace.arrived(start + 20s, 1024);
    EXPECT_EQ(pace.deadline() - start, 50s);
}

}  // namespace
}  // namespace lkl::http
