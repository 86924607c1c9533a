#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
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
        std::lock_guard guard(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
        changed_.notify_all();
    }
    bool has_main_window() override { return window_exists; }
    void hide_main_window() override { record("hide"); }
    void show_main_window() override { record("show"); }
    void focus_main_window() override { record("focus"); }
    void exit(int code) override { record("exit " + std::to_string(code)); }
    void restart() override { record("restart"); }
    void run_on_main(std::function<void()> work) override { work(); }

    std::vector<Event> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    std::vector<std::string> window_calls() const {
        std::lock_guard guard(mutex_);
        return window_calls_;
    }
    // Waits until at least `count` events have arrived.
    std::vector<Event> wait_for_events(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= count; });
        return events_;
    }

    bool window_exists = true;

  private:
    void record(std::string call) {
        std::lock_guard guard(mutex_);
        window_calls_.push_back(std::move(call));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::string> window_calls_;
};

}  // namespace lkl::test
