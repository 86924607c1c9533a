#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "core/result.h"

namespace lkl::app {

// What the launcher's one long command is doing, if one runs: a play (with
// the game it starts) or a self-update.
enum class Busy : unsigned char { idle, playing, updating };

// The launcher runs one long command at a time. Which one is a single value,
// changed in one step, so a reader sees one command or none, never the traces
// of two; only a BusyClaim changes it.
class BusyState {
  public:
    Busy now() const { return value_.load(); }

  private:
    friend class BusyClaim;
    std::atomic<Busy> value_{Busy::idle};
};

// Holds the busy state for one long command. It is taken in one
// compare-exchange, so two commands can never both find it idle, and it gives
// the state back when it goes, however the command ends.
class BusyClaim {
  public:
    // {"already_running", ""} when another long command holds the state,
    // which is then left to it. `as` names the command: playing or updating.
    static Result<BusyClaim> take(std::shared_ptr<BusyState> state, Busy as);

    ~BusyClaim() { release(); }
    BusyClaim(BusyClaim&& other) noexcept = default;
    BusyClaim& operator=(BusyClaim&&) = delete;
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;

    // Gives the state back now rather than when the claim goes: the watcher of
    // a game does so before it tells the page of the game's end, so a play
    // sent on that news is accepted.
    void release();

  private:
    explicit BusyClaim(std::shared_ptr<BusyState> state) : state_(std::move(state)) {}

    // Empty once released or moved from.
    std::shared_ptr<BusyState> state_;
};

}  // namespace lkl::app
