/*
 * Checks the two kinds of wrapper that keep an exception from leaving a callback. The catching
 * forms turn a throw into a failed Result with the internal code, while fenced returns a fallback
 * value and writes a line to standard error. Each is run with a body that returns and with bodies
 * that throw, both a std::exception and a plain int, since only the former has text to pass on.
 */
#include "core/fence.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace lkl {
namespace {

TEST(Fence, CatchingGivesTheValueOrTheInternalErrorOfWhatWasThrown) {
    auto value = catching([] { return 7; });
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, 7);

    // A body that returns nothing still gives a Result, which can say only that nothing was
    // thrown.
    auto nothing = catching([] {});
    EXPECT_TRUE(nothing.ok());

    struct Case {
        const char* name;
        std::function<int()> body;
        std::string message;
    };
    for (const Case& c : {
             Case{"a std::exception", []() -> int { throw std::runtime_error("disk full"); },
                  "task panicked: disk full"},
             Case{"anything else", []() -> int { throw 42; }, "task panicked"},
         }) {
        auto thrown = catching(c.body);
        ASSERT_FALSE(thrown.ok()) << c.name;
        EXPECT_EQ(thrown.error(), new_error(ErrorCode::internal, c.message)) << c.name;
    }
}

// A body with a Result of its own gives one Result: its value, its failure, or
// the internal error of what it threw.
TEST(Fence, CatchingAResultGivesThatResultOrTheInternalError) {
    EXPECT_EQ(*catching_result([] { return Result<int>(7); }), 7);
    const Error refused = new_error(ErrorCode::io, "refused");
    EXPECT_EQ(catching_result([&] { return Result<int>(refused); }).error(), refused);
    // The return type is spelt out because a lambda that only throws would be deduced as void, not
    // as a Result.
    auto thrown = catching_result([]() -> Result<void> { throw std::runtime_error("disk full"); });
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), new_error(ErrorCode::internal, "task panicked: disk full"));
}

TEST(Fence, FencedGivesTheFallbackAndWritesDownWhatWasThrown) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(fenced("a callback", 0, [] { return 5; }), 5);
    EXPECT_EQ(fenced("a callback", 0, []() -> int { throw std::runtime_error("boom"); }), 0);
    // Tells a job that ran and then threw from one that was never called.
    bool ran = false;
    fenced("a posted job", [&] {
        ran = true;
        throw 3;
    });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_NE(log.find("internal error: a callback threw: boom\n"), std::string::npos) << log;
    EXPECT_NE(log.find("internal error: a posted job threw: not a std::exception\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace lkl
