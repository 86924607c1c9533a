/*
 * Runs commands of the three kinds, synchronous, asynchronous and in_turn, through a dispatcher on
 * a fake shell and checks what each call is answered and when. A test registers bodies with add,
 * calls dispatch with JSON text, and reads what the responder collected in an Answers object.
 * Timing is controlled with promises: a body signals that it has begun and then blocks until the
 * test lets it go, so the checks in between see a known state. Tests about refused threads build a
 * TaskRunner of their own whose thread starter throws, and wait on that runner instead of the
 * global one. Apart from the first test, which needs its absence, the state is set before anything
 * is dispatched.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "core/tasks.h"
#include "support/eventually.h"
#include "support/fake_shell.h"
#include "support/sandbox.h"

namespace lkl::app {
namespace {

// The answers of calls, from whichever thread gives them.
class Answers {
  public:
    // The returned function keeps a pointer to this object, so the object has to outlive the calls
    // it was given to. The lock is needed because answers arrive on task threads while the test
    // thread reads.
    Responder responder() {
        return [this](Answer answer) {
            std::lock_guard guard(mutex_);
            answers_.push_back(std::move(answer));
        };
    }
    // Hands out a copy made under the lock, so a test can go through it while further answers are
    // still being added.
    std::vector<Answer> now() {
        std::lock_guard guard(mutex_);
        return answers_;
    }
    // Waits on the global runner alone. Tests that give the dispatcher a runner of their own use
    // now(), after waiting on that runner where there is something to wait for.
    std::vector<Answer> after_tasks() {
        TaskRunner::global().wait_idle();
        return now();
    }

  private:
    std::mutex mutex_;
    std::vector<Answer> answers_;
};

// A command with one optional text argument "name", as google_login reads it:
// it answers with the name, or null for none.
CommandResult echo_name(const CommandContext&, const Arguments& arguments) {
    // A value of the wrong type leaves the function here with the argument rejection; a missing
    // key and an explicit null both come out as an empty optional.
    auto name = LKL_TRY(arguments.get<std::optional<std::string>>("name"));
    if (!name)
        return null_result;
    // The message holds quotes on purpose, so that the expected JSON shows them escaped.
    if (*name == "fail")
        return Rejection(new_error(ErrorCode::io, "no \"room\""));
    // The quotes are put on by hand and nothing is escaped, so names used in these tests must hold
    // no quote or backslash.
    return "\"" + *name + "\"";
}

class DispatcherTest : public ::testing::Test {
  protected:
    // Called by the tests rather than by the fixture, because one test needs a dispatcher that has
    // no state yet.
    std::shared_ptr<AppState> make_state() {
        AppState::Contents contents;
        contents.data_dir = sandbox.data_dir();
        return std::make_shared<AppState>(std::move(contents));
    }

    test::Sandbox sandbox;
    test::FakeShell shell;
    // Declared after the shell it refers to: members are built in order and destroyed in reverse,
    // so the shell is there for the dispatcher's whole life.
    Dispatcher dispatcher{shell};
};

// dispatch still returns true, because the name is known; true means the call was taken, not that
// it succeeded. The answer is already there when dispatch returns, hence now() without waiting.
TEST_F(DispatcherTest, AKnownCommandBeforeTheStateExistsIsRejectedWithoutRunning) {
    bool ran = false;
    dispatcher.add("startup", CommandKind::synchronous,
                   [&](const CommandContext&, const Arguments&) {
                       ran = true;
                       return CommandResult(null_result);
                   });
    Answers answers;
    EXPECT_TRUE(dispatcher.dispatch("startup", "{}", answers.responder()));
    auto got = answers.now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].resolved);
    // A leading quote means the rejection is a plain JSON string, not the error object that a
    // body's failure gives.
    EXPECT_TRUE(got[0].json.starts_with("\"")) << got[0].json;
    EXPECT_NE(got[0].json.find("state"), std::string::npos) << got[0].json;
    EXPECT_FALSE(ran);
}

TEST_F(DispatcherTest, AnAsynchronousCommandAnswersOnceFromItsOwnTask) {
    dispatcher.set_state(make_state());
    std::promise<void> release;
    // The body captures its own copy of this future by value, while the promises stay with the
    // test and are used by reference.
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> body_thread;
    const auto caller = std::this_thread::get_id();
    dispatcher.add("slow", CommandKind::asynchronous,
                   [&, released](const CommandContext&, const Arguments&) {
                       // Set before the wait, so the get() in the test returns only once the body
                       // is running, and at that moment it cannot have answered.
                       body_thread.set_value(std::this_thread::get_id());
                       // Run in place, it would wait for itself for ever.
                       if (std::this_thread::get_id() != caller)
                           released.wait();
                       return CommandResult(null_result);
                   });
    Answers answers;
    EXPECT_TRUE(dispatcher.dispatch("slow", "{}", answers.responder()));
    // dispatch has returned while the body still waits: the call is unanswered.
    EXPECT_NE(body_thread.get_future().get(), caller);
    EXPECT_TRUE(answers.now().empty());
    // Must come before after_tasks(): the runner does not become idle while the body is still
    // blocked.
    release.set_value();
    auto got = answers.after_tasks();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].resolved);
    EXPECT_EQ(got[0].json, "null");
}

TEST_F(DispatcherTest, OptionalArgumentsAndBothRejectionsAlike) {
    dispatcher.set_state(make_state());
    dispatcher.add("echo_sync", CommandKind::synchronous, echo_name);
    dispatcher.add("echo_async", CommandKind::asynchronous, echo_name);
    dispatcher.add("echo_in_turn", CommandKind::in_turn, echo_name);
    // An argument failure is a text naming the key and the command; a body's
    // Error is the JSON object. Both paths answer the same way.
    struct Case {
        std::string args;
        bool resolved;
        std::string json;  // for an argument failure: the reason alone
        bool argument_failure = false;
    };
    // Six cases run through three kinds, eighteen calls in all. An array in place of an object
    // reads as having no name, and keys are matched by exact case, so "Name" is passed over and
    // "ann" is the answer.
    const Case cases[] = {
        {"{}", true, "null"},
        {"{\"name\":null}", true, "null"},
        {"[]", true, "null"},
        {"{\"Name\":\"x\",\"name\":\"ann\"}", true, "\"ann\""},
        {"{\"name\":5}", false, "invalid type: integer `5`, expected a string", true},
        {"{\"name\":\"fail\"}", false,
         "{\"backend\":false,\"code\":\"io\",\"message\":\"no \\\"room\\\"\"}"},
    };
    for (const std::string command : {"echo_sync", "echo_async", "echo_in_turn"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(command + " " + c.args);
            Answers answers;
            ASSERT_TRUE(dispatcher.dispatch(command, c.args, answers.responder()));
            auto got = answers.after_tasks();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].resolved, c.resolved);
            // For echo_sync and the value 5 the expected text is "invalid args `name` for command
            // `echo_sync`: invalid type: integer `5`, expected a string", quotes included. Other
            // cases are compared with their JSON as it stands.
            EXPECT_EQ(got[0].json, c.argument_failure ? "\"invalid args `name` for command `" +
                                                            command + "`: " + c.json + "\""
                                                      : c.json);
        }
    }
}

// The exception is thrown from five places: a synchronous body, an asynchronous one, a plain
// in_turn one, the part of an in_turn command that runs in its turn, and the rest that runs after
// it. The answer has to be the same each time.
TEST_F(DispatcherTest, ABodyThatThrowsStillAnswersOnceWithAnInternalError) {
    dispatcher.set_state(make_state());
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto throwing = [](const CommandContext&, const Arguments&) -> CommandResult {
        throw std::runtime_error("boom");
    };
    dispatcher.add("throw_sync", CommandKind::synchronous, throwing);
    dispatcher.add("throw_async", CommandKind::asynchronous, throwing);
    dispatcher.add("throw_in_turn", CommandKind::in_turn, throwing);
    dispatcher.add("throw_in_the_line", CommandKind::in_turn,
                   [](const CommandContext&, const Arguments&) -> Result<RestOfCommand, Rejection> {
                       throw std::runtime_error("boom");
                   });
    dispatcher.add(
        "throw_after_the_turn", CommandKind::in_turn,
        [](const CommandContext&, const Arguments&) -> Result<RestOfCommand, Rejection> {
            // Here the turn itself succeeds and hands over a rest; the exception comes only when
            // that rest is run.
            return RestOfCommand([]() -> CommandResult { throw std::runtime_error("boom"); });
        });
    for (const char* command : {"throw_sync", "throw_async", "throw_in_turn", "throw_in_the_line",
                                "throw_after_the_turn"}) {
        SCOPED_TRACE(command);
        Answers answers;
        ASSERT_TRUE(dispatcher.dispatch(command, "{}", answers.responder()));
        auto got = answers.after_tasks();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got[0].resolved);
        EXPECT_EQ(got[0].json,
                  "{\"backend\":false,\"code\":\"internal\",\"message\":\"task panicked: boom\"}");
    }
}

TEST_F(DispatcherTest, ACommandOffTheMainThreadWithoutAThreadIsAnsweredAtOnce) {
    // Throws what std::thread throws when the system has no thread to give, so each start on this
    // runner fails.
    TaskRunner no_threads([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    Dispatcher starved(shell, no_threads);
    starved.set_state(make_state());
    starved.add("echo_async", CommandKind::asynchronous, echo_name);
    starved.add("echo_in_turn", CommandKind::in_turn, echo_name);
    // Twice each: a refused call leaves nothing behind that the next waits for.
    for (const char* command : {"echo_async", "echo_in_turn", "echo_async", "echo_in_turn"}) {
        SCOPED_TRACE(command);
        Answers answers;
        ASSERT_TRUE(starved.dispatch(command, "{\"name\":\"ann\"}", answers.responder()));
        // No waiting here: with no thread to answer later, the answer must have been given inside
        // dispatch.
        auto got = answers.now();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_FALSE(got[0].resolved);
        // rfind with position 0 can match only at the start, so this is a prefix test and leaves
        // the end of the message open.
        EXPECT_EQ(got[0].json.rfind(
                      "{\"backend\":false,\"code\":\"internal\",\"message\":\"no thread", 0),
                  0u)
            << got[0].json;
    }
    // A task whose start was refused must not stay counted as running.
    EXPECT_EQ(no_threads.running(), 0u);
}

// An in_turn command held in its body, standing for a save held in its flush.
class HeldInTurn {
  public:
    // Good for one dispatch per object: a second run would set begun_ again, and a promise throws
    // on that. The body uses this object's members, so the object must outlive the command.
    CommandBody body() {
        return [this](const CommandContext&, const Arguments&) {
            begun_.set_value();
            released_.wait();
            return CommandResult(null_result);
        };
    }
    // Each waiter its own copy: one future is not for several threads.
    void wait_begun() const { std::shared_future<void>(begun_future_).wait(); }
    // Has to be called before waiting for the tasks to end, since the held body returns only after
    // it.
    void let_go() { release_.set_value(); }

  private:
    std::promise<void> begun_;
    // Initialised from the promise above it, so the two must stay in this order; the same goes for
    // the pair below.
    std::shared_future<void> begun_future_ = begun_.get_future().share();
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// Each asynchronous command takes its place behind the in_turn commands
// dispatched before it, and its body runs once they have answered; one
// dispatched before them does not wait. A synchronous one answers at once.
TEST_F(DispatcherTest, AnAsynchronousCommandRunsOnceTheCommandsInTurnBeforeItHaveAnswered) {
    dispatcher.set_state(make_state());
    HeldInTurn held;
    dispatcher.add("save", CommandKind::in_turn, held.body());
    std::mutex mutex;
    std::vector<std::string> ran;
    // The label is captured by value because the parameter is gone once noting has returned; the
    // mutex and the list belong to the test and are shared by reference.
    auto noting = [&](std::string label) {
        return [&, label](const CommandContext&, const Arguments&) {
            std::lock_guard guard(mutex);
            ran.push_back(label);
            return CommandResult(null_result);
        };
    };
    auto ran_now = [&] {
        std::lock_guard guard(mutex);
        return ran;
    };
    dispatcher.add("after", CommandKind::asynchronous, noting("after"));
    dispatcher.add("stop", CommandKind::synchronous, noting("stop"));

    Answers answers;
    // Dispatched before the save, it runs when the test lets it, the save
    // still held.
    std::promise<void> early_go;
    std::shared_future<void> early_going = early_go.get_future().share();
    dispatcher.add("early", CommandKind::asynchronous,
                   [&, early_going](const CommandContext& context, const Arguments& arguments) {
                       early_going.wait();
                       return noting("early")(context, arguments);
                   });
    ASSERT_TRUE(dispatcher.dispatch("early", "{}", answers.responder()));
    ASSERT_TRUE(dispatcher.dispatch("save", "{}", answers.responder()));
    // Makes sure the save really occupies its turn before "after" is dispatched behind it.
    held.wait_begun();
    ASSERT_TRUE(dispatcher.dispatch("after", "{}", answers.responder()));
    ASSERT_TRUE(dispatcher.dispatch("stop", "{}", answers.responder()));
    // At this point "early" waits for its own gate and "after" for the save, so only "stop" can
    // have been noted.
    EXPECT_EQ(ran_now(), std::vector<std::string>{"stop"}) << "answered inside dispatch";
    early_go.set_value();
    EXPECT_TRUE(test::eventually([&] {
        auto ran = ran_now();
        return std::find(ran.begin(), ran.end(), "early") != ran.end();
    })) << "a command dispatched before the held one waited for it";
    // The list holds "stop" and "early", so a third entry could only be "after"; the held body
    // notes nothing. Something not happening can only be watched for a while, so a passing run
    // spends the full 200 ms here.
    EXPECT_FALSE(
        test::eventually([&] { return ran_now().size() > 2; }, std::chrono::milliseconds(200)))
        << "a command ran while an in_turn command before it was held";
    EXPECT_EQ(ran_now(), (std::vector<std::string>{"stop", "early"}));
    held.let_go();
    auto got = answers.after_tasks();
    // Four calls: early, save, after and stop.
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(ran_now(), (std::vector<std::string>{"stop", "early", "after"}));
}

// A restart replaces the process as the program's end does, so it waits as
// the end does: for every in_turn command dispatched before it, including
// those that came while the restarting command was already running.
TEST_F(DispatcherTest, ARestartWaitsForTheCommandsInTurnDispatchedBeforeIt) {
    dispatcher.set_state(make_state());
    HeldInTurn held;
    dispatcher.add("save", CommandKind::in_turn, held.body());
    std::promise<void> started;
    std::promise<void> go;
    std::shared_future<void> going = go.get_future().share();
    dispatcher.add("update", CommandKind::asynchronous,
                   [&, going](const CommandContext& context, const Arguments&) -> CommandResult {
                       started.set_value();
                       going.wait();
                       // The call goes through the context's shell and must not show up in the
                       // fake shell's record until the save has ended.
                       LKL_TRY(context.shell.restart("/new/launcher", {{"LKL_UPDATED", "2"}}));
                       return null_result;
                   });
    Answers answers;
    ASSERT_TRUE(dispatcher.dispatch("update", "{}", answers.responder()));
    // The update has to be running before the save is dispatched, since a save that arrives midway
    // is the case under test.
    started.get_future().wait();
    ASSERT_TRUE(dispatcher.dispatch("save", "{}", answers.responder()));
    held.wait_begun();
    // Given only once the save is held, so the restart is sure to be asked for while a command is
    // still in its turn.
    go.set_value();
    EXPECT_FALSE(
        test::eventually([&] { return !shell.restarts().empty(); }, std::chrono::milliseconds(200)))
        << "restarted while a save was held";
    held.let_go();
    auto got = answers.after_tasks();
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(shell.restarts(),
              (std::vector<test::FakeShell::Restart>{{"/new/launcher", {{"LKL_UPDATED", "2"}}}}));
}

// The first thread asked for is refused, every later one is made.
std::atomic<int> threads_asked = 0;
void refuse_the_first_thread(std::function<void()> body) {
    // The post-increment yields the old value: the first call sees 0 and throws, the next sees 1
    // and gets its thread.
    if (threads_asked++ == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    TaskRunner::start_detached_thread(std::move(body));
}

TEST_F(DispatcherTest, AnInTurnCommandRefusedForWantOfAThreadHoldsUpNothing) {
    TaskRunner runner(refuse_the_first_thread);
    Dispatcher refusing(shell, runner);
    refusing.set_state(make_state());
    refusing.add("echo_in_turn", CommandKind::in_turn, echo_name);
    refusing.add("echo_async", CommandKind::asynchronous, echo_name);
    Answers answers;
    ASSERT_TRUE(refusing.dispatch("echo_in_turn", "{}", answers.responder()));
    // The refusal is answered before dispatch returns, so it is sure to be the first of the two
    // answers.
    ASSERT_EQ(answers.now().size(), 1u);
    EXPECT_FALSE(answers.now()[0].resolved);
    ASSERT_TRUE(refusing.dispatch("echo_async", "{\"name\":\"ann\"}", answers.responder()));
    // The wait is bounded, so a command stuck behind the refused one shows as a failure instead of
    // hanging the test.
    ASSERT_TRUE(test::eventually([&] { return answers.now().size() == 2; }))
        << "the asynchronous command waited for the refused one";
    // This runner is local, and after_tasks() would watch the global one.
    runner.wait_idle();
    EXPECT_EQ(answers.now()[1].json, "\"ann\"");
}

// The line's thread is made, every later one refused.
std::atomic<int> threads_wanted = 0;
void refuse_all_threads_but_the_first(std::function<void()> body) {
    // The first call sees 0 and starts its thread; from 1 upwards it throws.
    if (threads_wanted++ > 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    TaskRunner::start_detached_thread(std::move(body));
}

// The rest of an in_turn command runs after its turn, as a task of its own;
// one that cannot have a thread is answered with the error, and the line
// goes on.
TEST_F(DispatcherTest, TheRestOfAnInTurnCommandRunsAfterItsTurnOrAnswersWhyNot) {
    dispatcher.set_state(make_state());
    auto two_parts = [](const CommandContext&,
                        const Arguments& arguments) -> Result<RestOfCommand, Rejection> {
        auto name = LKL_TRY(arguments.get<std::string>("name"));
        // The name is copied into the rest, which runs after this body has returned and its
        // arguments may be gone.
        return RestOfCommand([name]() -> CommandResult { return "\"" + name + "\""; });
    };
    dispatcher.add("two_parts", CommandKind::in_turn, two_parts);
    Answers answers;
    ASSERT_TRUE(dispatcher.dispatch("two_parts", "{\"name\":\"ann\"}", answers.responder()));
    ASSERT_TRUE(dispatcher.dispatch("two_parts", "{}", answers.responder()));
    auto got = answers.after_tasks();
    ASSERT_EQ(got.size(), 2u);
    // The rest of the first call and the rejection of the second come from different tasks, so
    // either may arrive first. Sorting by text puts "ann" ahead of the argument failure.
    std::sort(got.begin(), got.end(),
              [](const Answer& a, const Answer& b) { return a.json < b.json; });
    EXPECT_EQ(got[0].json, "\"ann\"");
    EXPECT_TRUE(got[0].resolved);
    EXPECT_FALSE(got[1].resolved) << "an argument that does not read leaves no rest";
    EXPECT_NE(got[1].json.find("missing required key name"), std::string::npos) << got[1].json;

    // The counter outlives the test, so it is set back before the runner asks for its first
    // thread.
    threads_wanted = 0;
    TaskRunner runner(refuse_all_threads_but_the_first);
    Dispatcher starved(shell, runner);
    starved.set_state(make_state());
    starved.add("two_parts", CommandKind::in_turn, two_parts);
    starved.add("echo_in_turn", CommandKind::in_turn, echo_name);
    Answers refused;
    ASSERT_TRUE(starved.dispatch("two_parts", "{\"name\":\"ann\"}", refused.responder()));
    ASSERT_TRUE(starved.dispatch("echo_in_turn", "{\"name\":\"bob\"}", refused.responder()));
    // The line has to be finished first, as a command in it may still ask the runner for a task;
    // then the runner itself is waited for.
    starved.wait_for_commands_in_turn();
    runner.wait_idle();
    auto starved_answers = refused.now();
    ASSERT_EQ(starved_answers.size(), 2u);
    EXPECT_FALSE(starved_answers[0].resolved);
    EXPECT_EQ(starved_answers[0].json.rfind(
                  "{\"backend\":false,\"code\":\"internal\",\"message\":\"no thread", 0),
              0u)
        << starved_answers[0].json;
    // Nothing is sorted here: the refused rest is answered before the next command gets its turn,
    // so "bob" comes second. That command has no rest and needs no further thread.
    EXPECT_EQ(starved_answers[1].json, "\"bob\"") << "the line went on";
}

TEST_F(DispatcherTest, ANameRegisteredTwiceIsRefusedAndTheFirstStays) {
    dispatcher.set_state(make_state());
    dispatcher.add("echo", CommandKind::synchronous, echo_name);
    // The duplicate is refused at registration, not at dispatch. Had it replaced the first, the
    // call below would be answered with "second".
    EXPECT_THROW(dispatcher.add("echo", CommandKind::synchronous,
                                [](const CommandContext&, const Arguments&) -> CommandResult {
                                    return std::string("\"second\"");
                                }),
                 std::logic_error);
    Answers answers;
    ASSERT_TRUE(dispatcher.dispatch("echo", "{\"name\":\"first\"}", answers.responder()));
    ASSERT_EQ(answers.now().size(), 1u);
    EXPECT_EQ(answers.now()[0].json, "\"first\"");
}

TEST_F(DispatcherTest, ANameNobodyRegisteredIsLeftToTheShell) {
    dispatcher.set_state(make_state());
    dispatcher.add("packs", CommandKind::asynchronous, echo_name);
    Answers answers;
    // Names are matched exactly: a different case or a trailing space makes another name. For
    // those dispatch returns false and leaves the responder uncalled.
    for (const char* name : {"login", "Packs", "packs ", ""})
        EXPECT_FALSE(dispatcher.dispatch(name, "{}", answers.responder())) << name;
    // Waits for the tasks first, so that a body started by mistake would have had time to answer.
    EXPECT_TRUE(answers.after_tasks().empty());
}

}  // namespace
}  // namespace lkl::app
