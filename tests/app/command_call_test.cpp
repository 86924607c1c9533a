/*
 * Tests the helper call_command itself: it must give back a command's first answer, and fail the
 * test when a call is answered twice, not at all, or with its responder still held. The
 * misbehaviour comes from thread starters handed to a TaskRunner, which decide how an asynchronous
 * command's task is run. These starters capture nothing, so they leave their thread, task and
 * promise in globals, which the case loop releases and resets.
 */
#include "support/command_call.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "core/tasks.h"
#include "support/fake_shell.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

using namespace std::chrono_literals;

// The tasks of a dispatcher that answers as a broken one would, made by the
// thread starters below; each case ends what they leave behind.
std::thread task_thread;
// Holds a task that was not run, and with it the responder, so the call stays open until this is
// set to null.
std::function<void()> kept_task;
// Keeps the thread that holds its responder waiting until the case has seen call_command give up.
std::promise<void> task_released;

// The kit's one way to call a command: it gives the one answer, and a call
// answered twice, never, or without the command letting go of its responder
// fails the test instead of passing on whichever answer came last.
class CommandCall : public ::testing::Test {
  protected:
    // The answers are JSON texts, so their quotes are part of the value that the tests expect.
    void register_in(Dispatcher& dispatcher) {
        AppState::Contents contents;
        contents.data_dir = sandbox.data_dir();
        dispatcher.set_state(std::make_shared<AppState>(std::move(contents)));
        dispatcher.add("echo_sync", CommandKind::synchronous,
                       [](const CommandContext&, const Arguments&) -> CommandResult {
                           return std::string("\"sync\"");
                       });
        dispatcher.add("echo_async", CommandKind::asynchronous,
                       [](const CommandContext&, const Arguments&) -> CommandResult {
                           return std::string("\"async\"");
                       });
    }

    test::Sandbox sandbox;
    test::FakeShell shell;
};

TEST_F(CommandCall, GivesTheOneAnswerOfASynchronousOrAnAsynchronousCommand) {
    Dispatcher dispatcher{shell};
    register_in(dispatcher);
    Answer sync = test::call_command(dispatcher, "echo_sync");
    EXPECT_TRUE(sync.resolved);
    EXPECT_EQ(sync.json, "\"sync\"");
    Answer async = test::call_command(dispatcher, "echo_async");
    EXPECT_TRUE(async.resolved);
    EXPECT_EQ(async.json, "\"async\"");
}

TEST_F(CommandCall, FailsTheTestWhenTheCallIsNotAnsweredExactlyOnce) {
    struct Case {
        const char* name;
        // Decides what happens to the task; in the first four cases the misbehaviour lies here, in
        // the last one in the command's name.
        TaskRunner::ThreadStarter start;
        const char* command;
        // 100 ms where the helper has to wait the limit out, 60 s where it must notice the fault
        // by itself well before that.
        std::chrono::milliseconds limit;
        const char* failure;
        bool answered;  // whether the call gives the first answer back
    };
    // Keeping a task and dropping it fail differently. A kept task may still answer, so only the
    // limit ends the wait; a dropped one destroys the responder, so the failure is known at once
    // and its text names no time.
    const Case cases[] = {
        {"answered twice",
         [](std::function<void()> task) {
             task_thread = std::thread([task] {
                 task();
                 task();
             });
         },
         "echo_async", 60s, "echo_async answered 2 times, first resolved \"async\", then resolved",
         true},
        {"never answered", [](std::function<void()> task) { kept_task = std::move(task); },
         "echo_async", 100ms, "echo_async did not answer within 100 ms", false},
        {"responder dropped unanswered", [](std::function<void()>) {}, "echo_async", 60s,
         "echo_async did not answer", false},
        {"responder held after the answer",
         [](std::function<void()> task) {
             // The thread's own copy of the task keeps the responder alive after the answer. The
             // future is taken before the thread starts, so the thread does not touch the global
             // promise.
             task_thread = std::thread([task, released = task_released.get_future()] {
                 task();
                 released.wait();
             });
         },
         "echo_async", 100ms, "echo_async answered but still held its responder after 100 ms",
         true},
        {"no such command", TaskRunner::start_detached_thread, "echo_nobody", 60s,
         "no command is named \"echo_nobody\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A promise can be set once and gives its future once, so each case needs a new one.
        task_released = std::promise<void>();
        TaskRunner tasks(c.start);
        Dispatcher dispatcher{shell, tasks};
        register_in(dispatcher);
        Answer answer{};
        // Expects exactly one nonfatal failure containing this text and keeps it from failing the
        // test. The answer is assigned inside the statement, so it has to be declared before it.
        EXPECT_NONFATAL_FAILURE(answer = test::call_command(dispatcher, c.command, "{}", c.limit),
                                c.failure);
        EXPECT_EQ(answer.resolved, c.answered);
        EXPECT_EQ(answer.json, c.answered ? "\"async\"" : "");
        // Must come before the join, because the thread of the held responder ends only after
        // this.
        task_released.set_value();
        if (task_thread.joinable())
            task_thread.join();
        // Destroys a kept task while the dispatcher and the runner it came from still exist.
        kept_task = nullptr;
    }
}

}  // namespace
}  // namespace lkl::app
