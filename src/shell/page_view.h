#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/context.h"
#include "shell/main_queue.h"

namespace lkl::shell {

class EventQueue;

// The page in its view: the loads of the start page, the memory cache kept
// for each start, whether the page takes events yet, and the reload after
// its web process ended unexpectedly. Holds the web context; the view belongs
// to the window it sits in. Main thread only (checked in debug builds).
class PageView {
  public:
    explicit PageView(EventQueue& events);
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // Takes over `web` and watches `view`, made in it, then starts loading
    // `start_uri`.
    void open(WebKitWebContext* web, WebKitWebView* view, std::string start_uri);
    // WebKitWebDriver sessions drive this view, under the program's name and
    // version.
    void offer_to_automation(const Identity& identity);

    // The page called the shell: its start is over.
    void page_called();
    // Hands the queued events to the page once it has called.
    void deliver_events();
    // Stops watching the view: the window that holds it is going.
    void release_view();
    // Lets the web context go.
    void close();

    WebKitWebView* view() const {
        expect_main_thread("the page view");
        return view_;
    }
    // The address the view shows, or null.
    const char* uri() const;
    bool ready() const {
        expect_main_thread("the page view");
        return ready_;
    }
    int start_page_loads() const {
        expect_main_thread("the page view");
        return start_page_loads_;
    }

  private:
    void load_start_page();

    // GLib calls these: each runs its body through the exception fence, or
    // can throw nothing.

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer self);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*,
                                                    gpointer self) noexcept;

    EventQueue& events_;
    WebKitWebContext* web_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string start_uri_;
    std::string program_name_;
    bool ready_ = false;
    // Set by the first call of the page of this load. The page subscribes to
    // its events while its modules run, before it first calls, and only then
    // does an event handed to it find its listener. WebKit reports the load
    // finished earlier, while the page's module scripts are still to run.
    bool listening_ = false;
    // Cleared by a reload after the web process ended and set again once a
    // page has loaded: a page whose web process ends before it has loaded is
    // not loaded again and again.
    bool may_reload_ = true;
    int start_page_loads_ = 0;
    // The memory cache is on from a start of the page until the page's first
    // call: see load_start_page.
    bool caching_start_ = false;
};

}  // namespace lkl::shell
