#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/forked_child.h"
#include "support/processes.h"
#include "support/sandbox.h"

namespace lkl::test {
namespace {

using namespace std::chrono_literals;

// A program the kit runs beside a test: the environment as the test changes
// it, standard input empty, both output streams in the file, and the code it
// ended with.
TEST(ProgramChild, RunsWithTheChangedEnvironmentIntoItsFileAndGivesItsCode) {
    Sandbox sandbox;
    sandbox.env().set("LKL_KIT_REMOVED", "present");
    const auto output = sandbox.root() / "program.log";
    ForkedChild program({"/bin/sh", "-c",
                         "echo \"$LKL_KIT_SET ${LKL_KIT_REMOVED:-removed}\"; "
                         "read line || echo 'no input' >&2; exit 3"},
                        {{"LKL_KIT_SET", "set"}, {"LKL_KIT_REMOVED", std::nullopt}}, output);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_for(), 3);
    EXPECT_EQ(sandbox.read_file(output), "set removed\nno input\n");
    EXPECT_EQ(program.wait_for(0s), 3) << "a reaped child keeps its code";
}

TEST(ProgramChild, StopEndsARunningProgramByItsOwnId) {
    Sandbox sandbox;
    const std::string seconds = unique_sleep_seconds();
    ForkedChild program({"/bin/sleep", seconds}, {}, sandbox.root() / "sleep.log");
    ASSERT_TRUE(program.started());
    EXPECT_FALSE(program.wait_for(0s).has_value());
    program.stop();
    EXPECT_EQ(program.wait_for(0s), 128 + SIGTERM);
    EXPECT_TRUE(no_process_left_with(seconds));
}

TEST(ProgramChild, AProgramThatCannotStartIsNoChild) {
    Sandbox sandbox;
    ForkedChild program({(sandbox.root() / "missing").string()}, {}, sandbox.root() / "out.log");
    EXPECT_FALSE(program.started());
    EXPECT_FALSE(program.wait_for(0s).has_value());
    EXPECT_TRUE(program.wait().exited_with(127));
}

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
