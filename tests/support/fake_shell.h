#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.h"
#include "support/eventually.h"

namespace lkl::test {

// Records what commands ask of the window and the page.
class FakeShell : public app::Shell {
  public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void emit(std::string_view event, std::string payload_json) override {
        std::string entry = std::string(event) + " " + payload_json;
        if (emit_note)
            entry += " | " + emit_note();
        std::lock_guard guard(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
        timeline_.push_back(std::move(entry));
    }
    bool has_main_window() override { return window_exists; }
    void hide_main_window() override { record("hide"); }
    void show_main_window() override { record("show"); }
    void focus_main_window() override { record("focus"); }
    void exit(int code) override { record("exit " + std::to_string(code)); }
    // Records the restart and returns restart_result, as a restart whose
    // exec failed would (an ok result stands for a launcher that restarted).
    Result<void> restart(
        const std::filesystem::path& program,
        const std::vector<std::pair<std::string, std::string>>& variables) override {
        std::lock_guard guard(mutex_);
        restarts_.push_back({program, variables});
        window_calls_.push_back("restart");
        timeline_.push_back("restart");
        return restart_result;
    }

    std::vector<Event> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    struct Restart {
        std::filesystem::path program;
        std::vector<std::pair<std::string, std::string>> variables;
        bool operator==(const Restart&) const = default;
    };
    std::vector<Restart> restarts() const {
        std::lock_guard guard(mutex_);
        return restarts_;
    }
    std::vector<std::string> window_calls() const {
        std::lock_guard guard(mutex_);
        return window_calls_;
    }
    // Events ("<name> <payload>", with " | <note>" when emit_note is set) and
    // window calls in the one order they happened.
    std::vector<std::string> timeline() const {
        std::lock_guard guard(mutex_);
        return timeline_;
    }
    // Waits, up to `limit`, until at least `count` events have arrived. When
    // they do not, the test fails with those that did, and each one missing
    // stands as an event named "<missing>", so that what the test looks at
    // next is there to fail too rather than past the end.
    std::vector<Event> wait_for_events(std::size_t count,
                                       std::chrono::milliseconds limit = kWaitLimit) {
        return wait_for(&FakeShell::events, count, limit, "events", Event{"<missing>", ""});
    }
    // The same for the entries of the timeline.
    std::vector<std::string> wait_for_timeline(std::size_t count,
                                               std::chrono::milliseconds limit = kWaitLimit) {
        return wait_for(&FakeShell::timeline, count, limit, "timeline entries",
                        std::string("<missing>"));
    }

    bool window_exists = true;
    Result<void> restart_result;
    // Called on every emit, on the emitting thread: what the test wants to
    // know at that moment (say, the busy flag), noted beside the event. Set it
    // before anything emits.
    std::function<std::string()> emit_note;

  private:
    // Longer than any command the tests run takes, well within a test's own
    // time-out.
    static constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

    template <class Entry>
    std::vector<Entry> wait_for(std::vector<Entry> (FakeShell::*look)() const, std::size_t count,
                                std::chrono::milliseconds limit, const char* what,
                                const Entry& missing) {
        std::vector<Entry> seen = eventually_seen(
            [&] { return (this->*look)(); },
            [&](const std::vector<Entry>& entries) { return entries.size() >= count; }, limit);
        if (seen.size() < count) {
            std::string came;
            for (const Entry& entry : seen)
                came += "\n  " + text_of(entry);
            ADD_FAILURE() << "waited " << limit.count() << " ms for " << count << " " << what
                          << ", " << seen.size() << " came:" << came;
            seen.resize(count, missing);
        }
        return seen;
    }
    static std::string text_of(const Event& event) { return event.name + " " + event.payload; }
    static std::string text_of(const std::string& entry) { return entry; }
    void record(std::string call) {
        std::lock_guard guard(mutex_);
        window_calls_.push_back(call);
        timeline_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<Event> events_;
    std::vector<std::string> window_calls_;
    std::vector<std::string> timeline_;
    std::vector<Restart> restarts_;
};

}  // namespace lkl::test
