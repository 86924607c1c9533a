#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/tasks.h"

namespace lkl {
namespace {

TEST(Error, JsonFormHasSortedKeysAndEscapes) {
    EXPECT_EQ(error_json_text(new_error("io", "no data directory")),
              R"({"backend":false,"code":"io","message":"no data directory"})");
    EXPECT_EQ(error_json_text(Error{"unauthorized", "", true}),
              R"({"backend":true,"code":"unauthorized","message":""})");
    EXPECT_EQ(error_json_text(new_error("x", "a\"b\\c\nd")),
              R"({"backend":false,"code":"x","message":"a\"b\\c\nd"})");
}

TEST(Error, DisplayAndDebugForms) {
    Error error = new_error("io", "no data directory");
    EXPECT_EQ(display_error(error), "io: no data directory");
    EXPECT_EQ(display_error(new_error("io")), "io: ");
    EXPECT_EQ(debug_error(error),
              R"(Error { code: "io", message: "no data directory", backend: false })");
}

TEST(Error, IoErrorsCarryTheSystemTextAndNumber) {
    EXPECT_EQ(error_from_io(ENOENT).message, "No such file or directory (os error 2)");
    EXPECT_EQ(error_from_io(std::make_error_code(std::errc::permission_denied)).message,
              "Permission denied (os error 13)");
}

TEST(AtomicFile, ReplacesWholeAndKeepsTheRequestedMode) {
    auto dir =
        std::filesystem::temp_directory_path() / ("lkl-atomic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto target = dir / "session.json";
    ASSERT_TRUE(write_file_atomic(target, "first", 0600).ok());
    ASSERT_TRUE(write_file_atomic(target, "second", 0600).ok());
    EXPECT_EQ(*read_file(target), "second");
    EXPECT_FALSE(std::filesystem::exists(dir / "session.json.tmp"));
    auto perms = std::filesystem::status(target).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto missing = write_file_atomic(dir / "no" / "such" / "x.json", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, "io");
    std::filesystem::remove_all(dir);
}

TEST(Tasks, BlockingJobThatThrowsBecomesInternal) {
    auto result =
        run_blocking<Result<int>>([]() -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, "internal");
    EXPECT_EQ(run_blocking<Result<int>>([]() -> Result<int> { return 5; }).value(), 5);
}

TEST(Tasks, LongTasksDoNotHoldUpOthers) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    auto& runner = TaskRunner::global();
    // Far more waiting tasks than any pool would have threads.
    for (int i = 0; i < 64; ++i) {
        runner.spawn([&] {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return release; });
        });
    }
    std::promise<void> quick;
    runner.spawn([&] { quick.set_value(); });
    quick.get_future().wait();
    {
        std::lock_guard guard(mutex);
        release = true;
    }
    cv.notify_all();
    runner.wait_idle();
    EXPECT_EQ(runner.running(), 0u);
}

}  // namespace
}  // namespace lkl
