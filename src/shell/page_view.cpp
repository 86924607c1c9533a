#include "shell/page_view.h"

#include <utility>

#include "core/fence.h"
#include "core/program.h"
#include "shell/bridge_message.h"
#include "shell/event_queue.h"

namespace lkl::shell {

namespace {
constexpr const char* part = "the page view";
}  // namespace

PageView::PageView(EventQueue& events) : events_(events) {}

void PageView::open(WebKitWebContext* web, WebKitWebView* view, std::string start_uri) {
    expect_main_thread(part);
    web_ = web;
    view_ = view;
    start_uri_ = std::move(start_uri);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    load_start_page();
}

void PageView::offer_to_automation(const Identity& identity) {
    expect_main_thread(part);
    program_name_ = identity.package_name;
    g_signal_connect(web_, "automation-started", G_CALLBACK(on_automation_started), this);
}

// The page preloads its modules and fonts so that they are all asked for at
// once, and WebKit takes a preloaded file only from its memory cache. Once
// the page calls, its scripts have run and so every module has arrived,
// together with the fonts asked for beside them: then the cache goes off
// again. Nothing the page loads later (pictures above all, decoded) is worth
// keeping in memory, as it is one page from the program itself.
void PageView::load_start_page() {
    ++start_page_loads_;
    webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    caching_start_ = true;
    webkit_web_view_load_uri(view_, start_uri_.c_str());
}

void PageView::page_called() {
    expect_main_thread(part);
    if (!listening_) {
        listening_ = true;
        deliver_events();
    }
    if (!caching_start_)
        return;
    caching_start_ = false;
    webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void PageView::deliver_events() {
    expect_main_thread(part);
    if (listening_ && view_)
        events_.deliver_to(view_);
}

void PageView::release_view() {
    expect_main_thread(part);
    if (view_)
        g_signal_handlers_disconnect_by_data(view_, this);
    view_ = nullptr;
    ready_ = false;
    listening_ = false;
}

void PageView::close() {
    expect_main_thread(part);
    if (web_) {
        g_signal_handlers_disconnect_by_data(web_, this);
        g_object_unref(web_);
        web_ = nullptr;
    }
}

const char* PageView::uri() const {
    expect_main_thread(part);
    return view_ ? webkit_web_view_get_uri(view_) : nullptr;
}

void PageView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    fenced("the page's load", [&] {
        auto* page = static_cast<PageView*>(self);
        if (event == WEBKIT_LOAD_STARTED) {
            page->ready_ = false;
            page->listening_ = false;
        }
        if (event == WEBKIT_LOAD_FINISHED) {
            const char* uri = webkit_web_view_get_uri(view);
            page->ready_ = uri && is_app_uri(uri);
            if (page->ready_)
                page->may_reload_ = true;
        }
    });
}

// A web process that crashed or outgrew its memory limit leaves an empty
// window: the page is loaded again and boots as at start, so a stored session
// signs the player back in. Events wait in the queue for the new page. An end
// the shell asked for is left as it is.
void PageView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer self) {
    fenced("the end of the page's web process", [&] {
        auto* page = static_cast<PageView*>(self);
        page->ready_ = false;
        page->listening_ = false;
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            return;
        if (!page->may_reload_) {
            g_warning(
                "the page's web process ended again before the page had loaded (reason %d); "
                "the page is not loaded again",
                static_cast<int>(reason));
            return;
        }
        g_warning("the page's web process ended (reason %d); loading the page again",
                  static_cast<int>(reason));
        page->may_reload_ = false;
        page->load_start_page();
    });
}

void PageView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
    fenced("an automation session", [&] {
        auto* page = static_cast<PageView*>(self);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, page->program_name_.c_str());
        webkit_application_info_set_version(info, launcher_version_major, launcher_version_minor,
                                            launcher_version_patch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), page);
    });
}

WebKitWebView* PageView::on_automation_create_view(WebKitAutomationSession*,
                                                   gpointer self) noexcept {
    return static_cast<PageView*>(self)->view_;
}

}  // namespace lkl::shell
