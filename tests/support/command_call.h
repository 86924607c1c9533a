#pragma once

// A command called as the page calls it, by name through the dispatcher, and
// the one answer it gives.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatcher.h"

namespace lkl::test {

namespace command_call_detail {

struct Call {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<app::Answer> answers;
    // No copy of the responder is left, so no further answer can come.
    bool let_go = false;
};

// Shared by the responder and every copy the dispatcher makes of it: it goes
// with the last of them, once the command's task has ended.
class ResponderLife {
  public:
    explicit ResponderLife(std::shared_ptr<Call> call) : call_(std::move(call)) {}
    ~ResponderLife() {
        std::lock_guard guard(call_->mutex);
        call_->let_go = true;
        call_->changed.notify_all();
    }
    ResponderLife(const ResponderLife&) = delete;
    ResponderLife& operator=(const ResponderLife&) = delete;

  private:
    std::shared_ptr<Call> call_;
};

}  // namespace command_call_detail

// Dispatches `name` with `args` and gives the command's answer once the
// command can answer no more: its responder, and every copy of it, is gone.
// The test fails when no command has that name, when the command answers more
// than once, and when within `limit` it has not answered or still holds its
// responder; the limit only keeps a broken command from hanging the test, it
// measures nothing. Without an answer the result is a rejection with no text.
inline app::Answer call_command(app::Dispatcher& dispatcher, const std::string& name,
                                const std::string& args = "{}",
                                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    using command_call_detail::Call;
    using command_call_detail::ResponderLife;
    auto call = std::make_shared<Call>();
    bool known = dispatcher.dispatch(
        name, args, [call, life = std::make_shared<ResponderLife>(call)](app::Answer answer) {
            std::lock_guard guard(call->mutex);
            call->answers.push_back(std::move(answer));
            call->changed.notify_all();
        });
    std::unique_lock lock(call->mutex);
    if (!known) {
        ADD_FAILURE() << "no command is named \"" << name << "\"";
        return app::Answer{false, ""};
    }
    bool ended = call->changed.wait_for(lock, limit,
                                        [&] { return call->let_go || call->answers.size() > 1; });
    if (call->answers.size() > 1) {
        ADD_FAILURE() << name << " answered " << call->answers.size() << " times, first "
                      << (call->answers[0].resolved ? "resolved " : "rejected ")
                      << call->answers[0].json << ", then "
                      << (call->answers[1].resolved ? "resolved " : "rejected ")
                      << call->answers[1].json;
    } else if (call->answers.empty()) {
        ADD_FAILURE() << name << " did not answer"
                      << (ended ? "" : " within " + std::to_string(limit.count()) + " ms");
        return app::Answer{false, ""};
    } else if (!ended) {
        ADD_FAILURE() << name << " answered but still held its responder after " << limit.count()
                      << " ms";
    }
    return call->answers.front();
}

// Calls sent as the window sends them, each without waiting for the one
// before to answer; every answer is kept under the call's label, in the order
// the answers came. The dispatcher's tasks must have ended before this goes.
class SentCalls {
  public:
    explicit SentCalls(app::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

    void send(const std::string& label, const std::string& name, const std::string& args) {
        bool known = dispatcher_.dispatch(name, args, [this, label](app::Answer answer) {
            std::lock_guard guard(mutex_);
            answers_.emplace_back(label, std::move(answer));
        });
        if (!known)
            ADD_FAILURE() << "no command is named \"" << name << "\"";
    }
    // The labels of the calls answered so far, in the order they answered.
    std::vector<std::string> answered() {
        std::lock_guard guard(mutex_);
        std::vector<std::string> labels;
        for (const auto& [label, answer] : answers_)
            labels.push_back(label);
        return labels;
    }
    // The first answer under `label`; a rejection with no text when none came.
    app::Answer answer(const std::string& label) {
        std::lock_guard guard(mutex_);
        for (const auto& [each, answer] : answers_) {
            if (each == label)
                return answer;
        }
        ADD_FAILURE() << label << " did not answer";
        return app::Answer{false, ""};
    }

  private:
    app::Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, app::Answer>> answers_;
};

}  // namespace lkl::test
