#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <utility>

namespace lkl::http {

// Whether an answer still arrives: fewer than `least` bytes within any
// `window` is silence. With one byte that is a plain silence limit; with more
// it also ends an answer that a peer keeps alive with a byte now and then.
//
// The window slides: every instant is judged, not each second or each
// window-long stretch from the start (which a peer could fill with a burst
// at one end and a trickle after it). Only the latest arrivals that make up
// `least` bytes are kept, so at most `least` entries however long the answer
// runs, and one for an answer that comes in pieces of `least` or more.
class PaceWindow {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // The first window begins at `start`; until it has passed nothing is
    // judged.
    PaceWindow(std::size_t least, Clock::duration window, TimePoint start);

    void arrived(TimePoint at, std::size_t bytes);
    // Time that was not the peer's (the reader's own work held the answer
    // up): the start and every arrival so far count as that much later.
    void discount(Clock::duration held);
    // From when the latest window holds fewer than `least` bytes, unless
    // more arrive before.
    TimePoint deadline() const;

  private:
    std::size_t least_;
    Clock::duration window_;
    // Times are kept less what was discounted before they were recorded, so
    // a discount moves them all at once.
    Clock::duration discounted_{0};
    TimePoint start_;
    // The latest arrivals, oldest first: together `least` bytes or more, or
    // every arrival while fewer have come; without the oldest, fewer.
    std::deque<std::pair<TimePoint, std::size_t>> latest_;
    std::size_t latest_bytes_ = 0;
};

}  // namespace lkl::http
