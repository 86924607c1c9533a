#include <gtest/gtest.h>

#include <chrono>

#include "support/eventually.h"

namespace lkl::test {
namespace {

using namespace std::chrono_literals;

// What a wait saw, for the test to check and to show: the first sight that
// holds, or the last one once the limit has passed.
TEST(EventuallySeen, GivesTheSightThatHoldsOrTheLastOne) {
    int looks = 0;
    EXPECT_EQ(eventually_seen([&] { return ++looks; }, [](int seen) { return seen == 3; }), 3);
    looks = 0;
    int last = eventually_seen([&] { return ++looks; }, [](int) { return false; }, 20ms, 1ms);
    EXPECT_GT(last, 1);
    EXPECT_EQ(last, looks);
}

}  // namespace
}  // namespace lkl::test
