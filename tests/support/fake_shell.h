#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/shell.h"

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
        changed_.notify_all();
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
        changed_.notify_all();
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
    // Waits until at least `count` events have arrived.
    std::vector<Event> wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= count; });
        return events_;
    }
    // Waits until the timeline holds at least `count` entries.
    std::vector<std::string> wait_for_timeline(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return timeline_.size() >= count; });
        return timeline_;
    }

    bool window_exists = true;
    Result<void> restart_result;
    // Called on every emit, on the emitting thread: what the test wants to
    // know at that moment (say, the busy flag), noted beside the event. Set it
    // before anything emits.
    std::function<std::string()> emit_note;

  private:
    void record(std::string call) {
        std::lock_guard guard(mutex_);
        window_calls_.push_back(call);
        timeline_.push_back(std::move(call));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::string> window_calls_;
    std::vector<std::string> timeline_;
    std::vector<Restart> restarts_;
};

}  // namespace lkl::test
