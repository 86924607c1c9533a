#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/handlers.h"

namespace lkl::shell {

class PageView;

// The page's invoke: the script injected into the app page's main frame, and
// the script messages it posts, each checked, handed to the command handler
// and answered exactly once on the main thread.
class PageBridge {
  public:
    explicit PageBridge(PageView& page);
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    // Before the page loads.
    void set_command_handler(CommandHandler handler);

    // The content manager to make the view with, holding the script and the
    // handler it posts to. Main thread only, as is all that follows.
    WebKitUserContentManager* open();
    // Takes no more messages and lets the content manager go.
    void close();

  private:
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self);

    PageView& page_;
    CommandHandler commands_;
    // This run's secret, known only to the injected script.
    const std::string token_;
    WebKitUserContentManager* content_ = nullptr;
};

}  // namespace lkl::shell
