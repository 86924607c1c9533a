#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "app/dispatcher.h"

namespace lkl::shell {

class PageView;

// The page's invoke: the script injected into the app page's main frame, and
// the script messages it posts, each checked, dispatched as a command and
// answered exactly once on the main thread. Main thread only (checked in
// debug builds).
class PageBridge {
  public:
    explicit PageBridge(PageView& page);
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Before the page loads. A name the dispatcher does not know is rejected
    // with the shell's own not-found text. The dispatcher outlives the bridge.
    void set_dispatcher(app::Dispatcher& dispatcher);

    // The content manager to make the view with, holding the script and the
    // handler it posts to.
    WebKitUserContentManager* open();
    // Takes no more messages and lets the content manager go.
    void close();

  private:
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);
    // Hands the call a message carries to the dispatcher, which answers
    // through `respond`; false when the message is refused (nothing answered).
    bool take_call(JSCValue* value, const app::Responder& respond);

    PageView& page_;
    app::Dispatcher* dispatcher_ = nullptr;
    // This run's secret, known only to the injected script.
    const std::string token_;
    WebKitUserContentManager* content_ = nullptr;
};

}  // namespace lkl::shell
