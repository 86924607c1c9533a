#include "shell/web_shell.h"

#include <glib.h>

#include <atomic>
#include <utility>

#include "shell/event_queue.h"
#include "shell/main_queue.h"
#include "shell/main_window.h"
#include "shell/page_bridge.h"
#include "shell/page_view.h"
#include "shell/restart.h"
#include "shell/schemes.h"
#include "shell/web_view_setup.h"

namespace lkl::shell {

// The shell's parts, one job each, and how they meet. Events enter the queue
// from any thread; the page view hands them to its page once that listens.
// The page's calls come in through the bridge, which tells the page view that
// the start is over. The schemes answer the page's requests on their own, and
// the window holds the view and ends the run when it goes.
struct WebShell::Impl {
    Impl(const AppContext& app_context, ShellOptions shell_options)
        : context(app_context),
          options(std::move(shell_options)),
          schemes(std::make_shared<SchemeServer>(context.page, context.content_security_policy)) {}

    const AppContext context;
    const ShellOptions options;
    // Held weakly by the web context's scheme handlers: the context may
    // outlive the shell.
    const std::shared_ptr<SchemeServer> schemes;
    EventQueue events;
    PageView page{events};
    PageBridge bridge{page};
    MainWindow window;

    // Main thread only.
    GMainLoop* loop = nullptr;
    bool quit_requested = false;
    int exit_code = 0;

    // Cleared as the shell goes: work posted before then finds nothing to do.
    std::atomic<bool> alive{true};

    void quit(int code) {
        exit_code = code;
        quit_requested = true;
        if (loop && g_main_loop_is_running(loop))
            g_main_loop_quit(loop);
    }
};

WebShell::WebShell(const AppContext& context, ShellOptions options)
    : impl_(std::make_shared<Impl>(context, std::move(options))) {}

WebShell::~WebShell() {
    Impl& impl = *impl_;
    impl.alive = false;
    // Torn down quietly: none of the parts' handlers runs for what goes here.
    impl.page.release_view();
    impl.window.destroy_quietly();
    impl.bridge.close();
    impl.page.close();
    if (impl.loop) {
        g_main_loop_unref(impl.loop);
        impl.loop = nullptr;
    }
}

void WebShell::set_dispatcher(app::Dispatcher& dispatcher) {
    impl_->bridge.set_dispatcher(dispatcher);
}
void WebShell::set_picture_handler(PictureHandler handler) {
    impl_->schemes->set_picture_handler(std::move(handler));
}

Result<void> WebShell::start() {
    Impl& impl = *impl_;
    const AppContext& context = impl.context;
    if (!context.page.find("/" + context.window.start_page)) {
        return new_error(ErrorCode::internal,
                         "the start page " + context.window.start_page + " is not embedded");
    }

    const Rendering rendering = choose_rendering();
    WebKitWebContext* web = make_web_context(rendering, impl.options.automation);
    SchemeServer::serve(web, impl.schemes);
    WebKitWebView* view = make_web_view(web, impl.bridge.open(),
                                        {.rendering = rendering,
                                         .automation = impl.options.automation,
                                         .console_to_stdout = impl.options.console_to_stdout,
                                         .background = context.window.background});
    // The web process starts with the load and takes longer than anything
    // left to do here: the window is made while it starts.
    impl.page.open(web, view, std::string(app_origin) + "/" + context.window.start_page);
    if (impl.options.automation)
        impl.page.offer_to_automation(context.identity);

    impl.window.open(context.window, context.icon, view, [&impl] {
        impl.page.release_view();
        // The last window closed: the launcher ends.
        impl.quit(impl.exit_code);
    });
    return {};
}

int WebShell::run() {
    Impl& impl = *impl_;
    if (impl.quit_requested)
        return impl.exit_code;
    if (!impl.loop)
        impl.loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(impl.loop);
    return impl.exit_code;
}

void WebShell::emit(std::string_view event, std::string payload_json) {
    impl_->events.push(event, std::move(payload_json));
    post_to_main([impl = impl_] {
        if (impl->alive)
            impl->page.deliver_events();
    });
}

bool WebShell::has_main_window() {
    return impl_->window.exists();
}

void WebShell::hide_main_window() {
    post_to_main([impl = impl_] {
        if (impl->alive)
            impl->window.hide();
    });
}

void WebShell::show_main_window() {
    post_to_main([impl = impl_] {
        if (impl->alive)
            impl->window.show();
    });
}

void WebShell::focus_main_window() {
    post_to_main([impl = impl_] {
        if (impl->alive)
            impl->window.present();
    });
}

void WebShell::exit(int code) {
    post_to_main([impl = impl_, code] {
        if (impl->alive)
            impl->quit(code);
    });
}

Result<void> WebShell::restart(const std::filesystem::path& program,
                               const std::vector<std::pair<std::string, std::string>>& variables) {
    return replace_process(program, impl_->options.restart_arguments, variables);
}

GtkWindow* WebShell::window() const {
    return impl_->window.window();
}
WebKitWebView* WebShell::view() const {
    return impl_->page.view();
}
bool WebShell::page_ready() const {
    return impl_->page.ready();
}

int WebShell::start_page_loads() const {
    return impl_->page.start_page_loads();
}

}  // namespace lkl::shell
