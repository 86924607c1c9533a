#include "shell/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lkl::shell {
namespace {

// Runs the default main context until `done` holds; false when it did not
// within a bounded number of turns.
bool turn_until(const bool& done) {
    for (int turns = 0; turns < 1000 && !done; ++turns)
        g_main_context_iteration(nullptr, FALSE);
    return done;
}

TEST(MainQueue, AJobThatThrowsIsWrittenDownAndTheJobsAfterItRun) {
    std::vector<int> ran;
    bool last = false;
    testing::internal::CaptureStderr();
    post_to_main([&] { ran.push_back(1); });
    post_to_main([&] {
        ran.push_back(2);
        throw std::runtime_error("posted boom");
    });
    post_to_main([&] { ran.push_back(3); });
    post_to_main([&] { last = true; });
    bool finished = turn_until(last);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(log.find("a job posted to the main loop threw: posted boom"), std::string::npos)
        << log;

    // The queue still takes work after the failure.
    bool again = false;
    post_to_main([&] { again = true; });
    EXPECT_TRUE(turn_until(again));
}

}  // namespace
}  // namespace lkl::shell
