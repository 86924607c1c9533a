/*
 * Runs a test page against commands registered here and compares the page's results with a list of
 * named checks. The commands cover plain answers, errors, argument reading, calls that overlap and
 * events sent from one or several threads. Handlers share the fixture's counters and latches,
 * which lets one call observe or release another. The test emits its early events before it runs
 * the page, so they have to wait for a listener.
 */
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/json_read.h"
#include "page_harness.h"
#include "shell/event_queue.h"

namespace lkl::test {
namespace {

using app::Arguments;
using app::CommandContext;
using app::CommandKind;
using app::CommandResult;

// Latches the page opens by name; an async call holds until its latch opens.
class Gates {
  public:
    // Opening is permanent, as nothing removes a name. Waiters on different names share one
    // condition variable, so each has to be woken to check its own; waking a single one could pick
    // the wrong waiter and leave the right one asleep.
    void open(const std::string& name) {
        std::lock_guard guard(mutex_);
        open_.insert(name);
        changed_.notify_all();
    }
    // The predicate is checked before sleeping, so a latch opened earlier lets the caller through
    // at once, and a spurious wake-up goes back to waiting. There is no time limit: a name that is
    // never opened holds the thread.
    void wait(const std::string& name) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_.count(name) > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> open_;
};

class BridgeTest : public PageTest {
  protected:
    // Needs the dispatcher to exist, as it is dereferenced straight away. Several handlers capture
    // this, so the fixture has to outlive any call still running.
    void add_commands() {
        auto& d = *dispatcher;
        d.add("fixed", CommandKind::synchronous,
              [this](const CommandContext&, const Arguments&) -> CommandResult {
                  ++fixed_runs;
                  // The keys stand out of alphabetical order, so an answer that was parsed and
                  // written again with sorted keys would differ. The value also carries null, a
                  // fraction, a non-ASCII letter and escaped quotes.
                  return std::string(
                      R"({"zeta":1,"alpha":{"y":true,"b":null},"list":[1.5,"é \"q\"",false]})");
              });
        d.add("nothing", CommandKind::asynchronous,
              [](const CommandContext&, const Arguments&) -> CommandResult {
                  return std::string("null");
              });
        d.add("echo", CommandKind::synchronous,
              [](const CommandContext&, const Arguments& args) -> CommandResult {
                  auto value = args.get<json::RawValue>("value");
                  if (!value.ok())
                      return value.error();
                  // Returns the argument's JSON text as it was received, with no parsing into a
                  // value and back.
                  return std::string(value.value().text);
              });
        d.add("fail", CommandKind::asynchronous,
              [](const CommandContext&, const Arguments&) -> CommandResult {
                  return Error::from_backend("unauthorized", "signed out");
              });
        d.add("typed", CommandKind::asynchronous,
              [this](const CommandContext&, const Arguments& args) -> CommandResult {
                  auto flag = args.get<bool>("flag");
                  if (!flag.ok())
                      return flag.error();
                  // Counted only after the flag was read, so a call with a missing or mistyped
                  // flag leaves the count as it was.
                  ++typed_runs;
                  return std::string(flag.value() ? "true" : "false");
              });
        d.add("fixed_runs", CommandKind::synchronous,
              [this](const CommandContext&, const Arguments&) -> CommandResult {
                  // The page's own call of "fixed" ran once before the frame tried.
                  return std::to_string(fixed_runs.load() - 1);
              });
        d.add("typed_runs", CommandKind::synchronous,
              [this](const CommandContext&, const Arguments&) -> CommandResult {
                  return std::to_string(typed_runs.load());
              });
        d.add("hold", CommandKind::asynchronous,
              [this](const CommandContext&, const Arguments& args) -> CommandResult {
                  auto name = args.get<std::string>("name");
                  if (!name.ok())
                      return name.error();
                  // Blocks the handler's thread until "open" is called with the same name. The
                  // page can thus start several holds and release them in another order than it
                  // began them.
                  gates.wait(name.value());
                  // The name is put between quotes without escaping, so it must hold no quote,
                  // backslash or control character for the answer to be valid JSON.
                  return "\"" + name.value() + "\"";
              });
        d.add("open", CommandKind::synchronous,
              [this](const CommandContext&, const Arguments& args) -> CommandResult {
                  auto name = args.get<std::string>("name");
                  if (!name.ok())
                      return name.error();
                  gates.open(name.value());
                  return std::string("null");
              });
        d.add("burst", CommandKind::synchronous,
              [](const CommandContext& context, const Arguments& args) -> CommandResult {
                  auto threads = args.get<std::int64_t>("threads");
                  auto count = args.get<std::int64_t>("count");
                  if (!threads.ok())
                      return threads.error();
                  if (!count.ok())
                      return count.error();
                  std::vector<std::thread> workers;
                  for (std::int64_t t = 0; t < threads.value(); ++t) {
                      // The loop variable t is copied because it changes while workers run. The
                      // context is taken by reference, which holds because the workers are joined
                      // before the handler returns. With threads 2 and count 3, six events go out;
                      // seq rises 0, 1, 2 within each thread, but the two threads may interleave.
                      workers.emplace_back([&context, t, n = count.value()] {
                          for (std::int64_t i = 0; i < n; ++i) {
                              context.shell.emit("tick", R"({"thread":)" + std::to_string(t) +
                                                             R"(,"seq":)" + std::to_string(i) +
                                                             "}");
                          }
                      });
                  }
                  for (auto& worker : workers)
                      worker.join();
                  return std::string("null");
              });
        d.add("burst_one_thread", CommandKind::asynchronous,
              [](const CommandContext& context, const Arguments& args) -> CommandResult {
                  auto count = args.get<std::int64_t>("count");
                  if (!count.ok())
                      return count.error();
                  // One thread sends them, so seq gives the full order of the events, not just an
                  // order per thread.
                  for (std::int64_t i = 0; i < count.value(); ++i) {
                      context.shell.emit("ordered", R"({"stage":"java","seq":)" +
                                                        std::to_string(i) +
                                                        R"(,"total":9,"detail":""})");
                  }
                  return std::string("null");
              });
        d.add("held_back", CommandKind::synchronous,
              [](const CommandContext&, const Arguments&) -> CommandResult {
                  // Gives the page both numbers, so it need not repeat the constant: sent is the
                  // bound plus 100, and at least 100 flood events cannot be held.
                  return R"({"bound":)" + std::to_string(lkl::shell::EventQueue::default_bound) +
                         R"(,"sent":)" + std::to_string(flood_sent) + "}";
              });
        d.add("emit", CommandKind::synchronous,
              [](const CommandContext& context, const Arguments& args) -> CommandResult {
                  auto event = args.get<std::string>("event");
                  auto payload = args.get<std::string>("payload");
                  if (!event.ok())
                      return event.error();
                  if (!payload.ok())
                      return payload.error();
                  // The payload argument is a string that itself contains the event's JSON; it is
                  // handed on unchanged.
                  context.shell.emit(event.value(), payload.value());
                  return std::string("null");
              });
    }

    // More "flood" events than the shell holds back for a page that has not
    // loaded.
    static constexpr std::size_t flood_sent = lkl::shell::EventQueue::default_bound + 100;

    Gates gates;
    // Atomic because the command that counts and the one that reports are of different kinds and
    // may run on different threads.
    std::atomic<int> typed_runs{0};
    std::atomic<int> fixed_runs{0};
};

TEST_F(BridgeTest, PageCallsAndEventsBehaveAsThePageExpects) {
    open("bridge.html");
    add_commands();
    // Sent before the window even exists, from another thread too: all of
    // them must reach the page's listener, in order.
    for (int i = 0; i < 10; ++i)
        shell->emit("early", R"({"seq":)" + std::to_string(i) + "}");
    // Joined at once, so 10 to 19 are sent after 0 to 9 and before the news; without the join the
    // order would be left to chance.
    std::thread([this] {
        for (int i = 10; i < 20; ++i)
            shell->emit("early", R"({"seq":)" + std::to_string(i) + "}");
    }).join();
    // Past the bound: the flood gives up its oldest, the news around it and
    // the early events all arrive.
    shell->emit("news", R"({"n":0})");
    // Sits between the two news events, so dropping the oldest events regardless of name would
    // lose the early ones and the first news before any flood.
    for (std::size_t i = 0; i < flood_sent; ++i)
        shell->emit("flood", R"({"seq":)" + std::to_string(i) + "}");
    shell->emit("news", R"({"n":1})");
    run();
    expect_passed({
        "resolves with the JSON result, keys in order",
        "rejects with the Error object",
        "rejects an unknown name with a text",
        "rejects a missing or mistyped argument with a text",
        "answers overlapping calls in completion order",
        "keeps events sent before the page was ready",
        "holds back a bounded number, the chattiest name giving up its oldest",
        "delivers events from worker threads in order",
        "listen gives a function that unsubscribes",
        "convertFileSrc encodes the path as one segment",
        "frames get no interface and their messages are refused",
    });
}

}  // namespace
}  // namespace lkl::test
