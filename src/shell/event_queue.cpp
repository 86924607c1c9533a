#include "shell/event_queue.h"

#include <webkit2/webkit2.h>

#include "core/text.h"
#include "shell/bridge_script.h"

namespace lkl::shell {

void EventQueue::push(std::string_view event, std::string_view payload_json) {
    std::lock_guard guard(mutex_);
    // GVariant strings must be UTF-8; the writers replace invalid bytes
    // already, so this only matters for a caller that did not.
    events_.push_back({utf8_lossy(event), utf8_lossy(payload_json)});
}

void EventQueue::deliver_to(WebKitWebView* view) {
    std::deque<Event> batch;
    {
        std::lock_guard guard(mutex_);
        batch.swap(events_);
    }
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
