#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace lkl::shell {

// The events on their way to the page, in the order they were emitted. Any
// thread adds to the queue; the main thread empties it into a page that has
// loaded. Until then they wait here: a page still loading has no listeners
// yet, and an event handed to it would be lost.
class EventQueue {
  public:
    void push(std::string_view event, std::string_view payload_json);
    // Main thread only: hands every queued event to the page of `view`.
    void deliver_to(WebKitWebView* view);

  private:
    struct Event {
        std::string name;
        std::string payload;
    };
    std::mutex mutex_;
    std::deque<Event> events_;
};

}  // namespace lkl::shell
