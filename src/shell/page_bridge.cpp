#include "shell/page_bridge.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "core/fence.h"
#include "core/text.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/context.h"
#include "shell/main_queue.h"
#include "shell/page_view.h"

namespace lkl::shell {

namespace {

std::string random_token() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without a secret the bridge cannot tell its own messages from a
        // frame's; starting without one would be worse than not starting.
        std::fprintf(stderr, "internal error: no random bytes for the page bridge\n");
        std::abort();
    }
    return hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// A call of the page waiting for its answer. The reply may only be touched on
// the main thread, so the answer is carried there before anything happens.
struct PendingReply {
    std::atomic<WebKitScriptMessageReply*> reply;

    explicit PendingReply(WebKitScriptMessageReply* r)
        : reply(webkit_script_message_reply_ref(r)) {}
};

void answer_on_main(const std::shared_ptr<PendingReply>& pending, std::string text) {
    WebKitScriptMessageReply* reply = pending->reply.exchange(nullptr);
    if (!reply)
        return;  // answered already: every call is answered once
    // The answer travels as the reply's error text, a plain string that the
    // page's side turns into an Error, and the injected script takes the
    // envelope back out of it. A reply value would have to be a JSC value of
    // WebKit's own shared context: one made in a context of the launcher's
    // is a second virtual machine in this process, which corrupts the
    // allocator, and the shared context itself may be gone by the time a
    // slow answer comes, as WebKit lets it go after some seconds of quiet.
    post_to_main([reply, text = std::move(text)] {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
        webkit_script_message_reply_unref(reply);
    });
}

// A message the bridge does not take: answered at once, with no envelope,
// so the page's call fails as a refused message.
void refuse(PendingReply& pending) {
    WebKitScriptMessageReply* reply = pending.reply.exchange(nullptr);
    if (!reply)
        return;
    webkit_script_message_reply_return_error_message(reply, "message refused");
    webkit_script_message_reply_unref(reply);
}

constexpr const char* part = "the page bridge";

}  // namespace

PageBridge::PageBridge(PageView& page) : page_(page), token_(random_token()) {}

void PageBridge::set_dispatcher(app::Dispatcher& dispatcher) {
    expect_main_thread(part);
    dispatcher_ = &dispatcher;
}

WebKitUserContentManager* PageBridge::open() {
    expect_main_thread(part);
    content_ = webkit_user_content_manager_new();
    std::string handler(bridge_handler);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, handler.c_str(), nullptr);
    g_signal_connect(content_, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), this);
    std::string allowed = std::string(app_origin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    return content_;
}

void PageBridge::close() {
    expect_main_thread(part);
    if (!content_)
        return;
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
}

gboolean PageBridge::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                       WebKitScriptMessageReply* reply, gpointer self) {
    auto* bridge = static_cast<PageBridge*>(self);
    // Every call is answered exactly once, also one that throws on its way in:
    // it is rejected with the internal error it becomes.
    return fenced("the page's call", TRUE, [&] {
        auto pending = std::make_shared<PendingReply>(reply);
        app::Responder respond = [pending](const app::Answer& answer) {
            answer_on_main(pending, reply_envelope(answer));
        };
        auto taken = catching([&] { return bridge->take_call(value, respond); });
        if (!taken.ok())
            respond(app::Answer::of(app::Rejection(taken.release_error())));
        else if (!*taken)
            refuse(*pending);
        return TRUE;
    });
}

bool PageBridge::take_call(JSCValue* value, const app::Responder& respond) {
    const char* page_uri = page_.uri();
    std::string text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    }
    auto call = accept_bridge_message(
        page_uri ? std::optional<std::string_view>(page_uri) : std::nullopt, text, token_);
    if (!call)
        return false;
    page_.page_called();
    bool known =
        dispatcher_ && dispatcher_->dispatch(call->command, std::move(call->args_json), respond);
    if (!known)
        respond(unknown_command_answer(call->command));
    return true;
}

}  // namespace lkl::shell
