#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace lkl::shell {

// The events on their way to the page, in the order they were emitted: the
// one place they wait. Any thread adds to the queue; the main thread empties
// it into the page once the page listens (see PageView). Until then they wait
// here: a page still starting has no listeners yet, and an event handed to it
// would be lost.
//
// A page that does not come for a long time (its web process ended and was
// not brought back) would make them pile up, so at most `bound` wait. Past
// the bound the name with the most events waiting loses its oldest: that is
// the chatty progress of an installation, whose every event tells the whole
// of where it stands, while the rare news (a game started, a game ended) and
// the last event of every name still reach the page.
class EventQueue {
  public:
    struct Event {
        std::string name;
        std::string payload;
    };

    // Far more than a start or a reload of the page ever holds back, and a
    // few hundred KiB at most.
    static constexpr std::size_t default_bound = 1024;

    explicit EventQueue(std::size_t bound = default_bound) : bound_(bound) {}

    void push(std::string_view event, std::string_view payload_json);
    // Empties the queue: what waited, in its order.
    std::deque<Event> take();
    // Main thread only: hands every queued event to the page of `view`.
    void deliver_to(WebKitWebView* view);

  private:
    void drop_one();

    const std::size_t bound_;
    std::mutex mutex_;
    std::deque<Event> events_;
    // How many of events_ have each name, none with 0.
    std::map<std::string, std::size_t, std::less<>> queued_;
};

}  // namespace lkl::shell
