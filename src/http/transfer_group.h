#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.h"
#include "http/http_error.h"
#include "http/transfer.h"

namespace lkl::http {

// Drives any number of transfers at once from the thread that calls it, and
// keeps the connections they leave open for the next ones. Every driver of
// requests uses one: a client call, a download pass's threads, the pack icons.
// Only wake() may be called from another thread.
class TransferGroup {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static Result<std::unique_ptr<TransferGroup>, HttpError> create();
    // Transfers still in the group leave it without an outcome.
    ~TransferGroup();
    TransferGroup(const TransferGroup&) = delete;
    TransferGroup& operator=(const TransferGroup&) = delete;

    // The group drives the transfer from now on; it stays the caller's and
    // leaves the group when it ends, when it is removed or destroyed. A
    // transfer runs once: one that has been in a group is refused.
    Result<void, HttpError> add(Transfer& transfer);

    // Leaves the transfer where it stands, without an outcome.
    void remove(Transfer& transfer);

    // One turn of the loop: every transfer moves on as far as its sockets let
    // it, and those done, stopped or silent for too long end and are
    // returned. When none ended it waits for the next event, at most a second
    // and never past a transfer's silence limit, `wake_at` or wake().
    // Fails only when the transport itself does; the transfers then stay.
    Result<std::vector<Transfer*>, HttpError> turn(std::optional<TimePoint> wake_at = std::nullopt);

    // Turns until every transfer has ended; when the transport fails, those
    // still running end with its error.
    void perform();

    // Ends the current or next wait of turn() at once. This is how another
    // thread stops transfers, also ones waiting on a silent connection: it
    // records why in state the driver reads after each turn, wakes the group,
    // and the driver removes or destroys what should not go on.
    void wake();

    bool empty() const { return members_.empty(); }

  private:
    struct Multi;

    explicit TransferGroup(std::unique_ptr<Multi> multi);

    std::unique_ptr<Multi> multi_;
    std::vector<Transfer*> members_;
};

}  // namespace lkl::http
