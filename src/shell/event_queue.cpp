/*
 * Buffers named events from several threads and hands them to the page in batches. The mutex
 * guards both the queue and its per-name counts, which must change together because drop_one
 * relies on the counts to find a victim.
 */
#include "shell/event_queue.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <utility>

#include "core/text.h"
#include "shell/bridge_script.h"

namespace lkl::shell {

void EventQueue::push(std::string_view event, std::string_view payload_json) {
    std::lock_guard guard(mutex_);
    // GVariant strings must be UTF-8; the writers replace invalid bytes
    // already, so this only matters for a caller that did not.
    events_.push_back({utf8_lossy(event), utf8_lossy(payload_json)});
    // Counts under the converted name, the same text drop_one later compares with.
    ++queued_[events_.back().name];
    if (events_.size() > bound_)
        drop_one();
}

// Expects the caller to hold the mutex. With a bound of 3, three "progress" events and one
// "started" make 4, so the oldest "progress" goes. On a tie, the name first in map order loses
// one.
void EventQueue::drop_one() {
    auto most = std::max_element(queued_.begin(), queued_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    auto dropped = std::find_if(events_.begin(), events_.end(),
                                [&](const Event& event) { return event.name == most->first; });
    events_.erase(dropped);
    if (--most->second == 0)
        queued_.erase(most);
}

std::deque<EventQueue::Event> EventQueue::take() {
    std::lock_guard guard(mutex_);
    queued_.clear();
    return std::exchange(events_, {});
}

void EventQueue::deliver_to(WebKitWebView* view) {
    // Taking the batch first releases the lock before any call into WebKit, so other threads can
    // keep pushing; what they add waits for the next delivery.
    std::deque<Event> batch = take();
    // The names event and payload in this function body are bound by the dictionary keys added
    // below.
    static const std::string body =
        "return window." + std::string(bridge_deliver) + "(event, payload);";
    for (Event& event : batch) {
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "event",
                              g_variant_new_string(event.name.c_str()));
        g_variant_builder_add(&arguments, "{sv}", "payload",
                              g_variant_new_string(event.payload.c_str()));
        // The payload travels as an argument, never as script text.
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer) noexcept {
                // The finish call hands over ownership of the value or the error, so each is
                // released here. A failed delivery is dropped without a retry.
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value)
                    g_object_unref(value);
                if (error)
                    g_error_free(error);
            },
            nullptr);
    }
}

}  // namespace lkl::shell
