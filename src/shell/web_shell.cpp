#include "shell/web_shell.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <linux/close_range.h>
#include <openssl/rand.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

#include "core/env.h"
#include "core/program.h"
#include "core/tasks.h"
#include "core/text.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/display_gl.h"
#include "shell/main_queue.h"
#include "shell/rendering.h"

namespace lkl::shell {

namespace {

// Threads that open the files of lkl: requests.
constexpr std::size_t picture_threads = 4;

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
    JSCContext* js;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* context)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(context))) {}
};

void answer_on_main(const std::shared_ptr<PendingReply>& pending, std::string text) {
    WebKitScriptMessageReply* reply = pending->reply.exchange(nullptr);
    if (!reply)
        return;  // answered already: every call is answered once
    JSCContext* js = pending->js;
    post_to_main([reply, js, text = std::move(text)] {
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    });
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Answers a request with the body WebKit reads from `stream`; takes the
// caller's reference to the stream.
void finish_with_stream(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
                        GInputStream* stream, gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        if (name == "Content-Type")
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_with(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
                 std::string body) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    finish_with_stream(request, status, headers, g_memory_input_stream_new_from_bytes(bytes),
                       static_cast<gint64>(body.size()));
    g_bytes_unref(bytes);
}

// The picture's file goes to WebKit as a stream that it reads piece by piece
// (and closes), so a large picture never sits whole in memory.
void finish_with_picture(WebKitURISchemeRequest* request, app::LocalFileResponse response) {
    if (!response.file) {
        finish_with(request, response.status, response.headers, {});
        return;
    }
    GInputStream* stream = g_unix_input_stream_new(response.file.release(), TRUE);
    finish_with_stream(request, response.status, response.headers, stream,
                       static_cast<gint64>(response.size));
}

}  // namespace

struct WebShell::Impl {
    AppContext context;
    ShellOptions options;
    CommandHandler commands;
    PictureHandler pictures;
    BlockingPool picture_pool{picture_threads};
    std::string token = random_token();

    // Main thread only.
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
    std::string start_uri;
    bool ready = false;
    // Cleared by a reload after the web process ended and set again once a
    // page has loaded: a page whose web process ends before it has loaded is
    // not loaded again and again.
    bool may_reload = true;
    int start_page_loads = 0;
    // The memory cache is on from a start of the page until the page's first
    // call: see load_start_page.
    bool caching_start = false;
    bool quit_requested = false;
    int exit_code = 0;

    std::atomic<bool> alive{true};
    std::atomic<bool> window_exists{false};

    struct Event {
        std::string name;
        std::string payload;
    };
    std::mutex events_mutex;
    std::deque<Event> events;

    void deliver_events();
    void load_start_page();
    void page_called();
    void quit(int code);
};

void WebShell::Impl::deliver_events() {
    if (!alive || !ready || !view)
        return;
    std::deque<Event> batch;
    {
        std::lock_guard guard(events_mutex);
        batch.swap(events);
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
            [](GObject* source, GAsyncResult* result, gpointer) {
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

// The page preloads its modules and fonts so that they are all asked for at
// once, and WebKit takes a preloaded file only from its memory cache. Once
// the page calls, its scripts have run and so every module has arrived,
// together with the fonts asked for beside them: then the cache goes off
// again. Nothing the page loads later (pictures above all, decoded) is worth
// keeping in memory, as it is one page from the program itself.
void WebShell::Impl::load_start_page() {
    ++start_page_loads;
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    caching_start = true;
    webkit_web_view_load_uri(view, start_uri.c_str());
}

void WebShell::Impl::page_called() {
    if (!caching_start)
        return;
    caching_start = false;
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void WebShell::Impl::quit(int code) {
    exit_code = code;
    quit_requested = true;
    if (loop && g_main_loop_is_running(loop))
        g_main_loop_quit(loop);
}

namespace {

using Impl = WebShell::Impl;

// Scheme handlers outlive the shell inside the web context, so they hold the
// shell weakly.
using WeakImpl = std::weak_ptr<Impl>;

void delete_weak(gpointer data) {
    delete static_cast<WeakImpl*>(data);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto impl = static_cast<WeakImpl*>(data)->lock();
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request)
                           ? webkit_uri_scheme_request_get_path(request)
                           : "";
    const Asset* asset = nullptr;
    if (impl && is_app_uri(uri))
        asset = impl->context.page.find(path.empty() ? "/" : path);
    if (!asset) {
        finish_with(request, 404, {}, {});
        return;
    }
    auto bytes = asset_bytes(*asset);
    if (!bytes.ok()) {
        g_warning("%s", bytes.error().message.c_str());
        finish_with(request, 404, {}, {});
        return;
    }
    finish_with(request, 200,
                {{"Content-Type", std::string(content_type_for(asset->key))},
                 {"Content-Security-Policy", impl->context.content_security_policy}},
                bytes.release_value());
}

void on_picture_request(WebKitURISchemeRequest* request, gpointer data) {
    auto impl = static_cast<WeakImpl*>(data)->lock();
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // WebKit hands the path over still percent-encoded, as the decoding expects.
    std::string path = raw_path && *raw_path ? raw_path : "/";
    if (!impl || !impl->pictures) {
        finish_with_picture(request, app::picture_not_found());
        return;
    }
    // Opening a file may wait on the disk, so it happens on the shell's few
    // picture threads; however many pictures the page asks for, no more
    // threads are made.
    g_object_ref(request);
    impl->picture_pool.post([request, path = std::move(path), handler = impl->pictures] {
        auto response = std::make_shared<app::LocalFileResponse>(app::picture_not_found());
        try {
            *response = handler(path);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "internal error: a picture request threw: %s\n", failure.what());
        }
        post_to_main([request, response] {
            finish_with_picture(request, std::move(*response));
            g_object_unref(request);
        });
    });
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* page_uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
    std::string text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    }
    auto call = accept_bridge_message(
        page_uri ? std::optional<std::string_view>(page_uri) : std::nullopt, text, impl->token);
    if (!call) {
        webkit_script_message_reply_return_error_message(reply, "message refused");
        return TRUE;
    }
    impl->page_called();
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    app::Responder responder = [pending](app::Answer answer) {
        answer_on_main(pending, reply_envelope(answer));
    };
    bool known = impl->commands && impl->commands(call->command, call->args_json, responder);
    if (!known)
        answer_on_main(pending, reply_envelope(unknown_command_answer(call->command)));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri && is_app_uri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED)
        impl->ready = false;
    if (event == WEBKIT_LOAD_FINISHED) {
        const char* uri = webkit_web_view_get_uri(view);
        impl->ready = uri && is_app_uri(uri);
        if (impl->ready)
            impl->may_reload = true;
        impl->deliver_events();
    }
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->window)
        gtk_widget_destroy(impl->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    impl->ready = false;
    impl->window_exists = false;
    // The last window closed: the launcher ends.
    impl->quit(impl->exit_code);
}

// A web process that crashed or outgrew its memory limit leaves an empty
// window: the page is loaded again and boots as at start, so a stored session
// signs the player back in. Events wait in the queue for the new page. An end
// the shell asked for is left as it is.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->ready = false;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    if (!impl->may_reload) {
        g_warning(
            "the page's web process ended again before the page had loaded (reason %d); "
            "the page is not loaded again",
            static_cast<int>(reason));
        return;
    }
    g_warning("the page's web process ended (reason %d); loading the page again",
              static_cast<int>(reason));
    impl->may_reload = false;
    impl->load_start_page();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->context.identity.package_name.c_str());
    webkit_application_info_set_version(info, launcher_version_major, launcher_version_minor,
                                        launcher_version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

void set_icon(GtkWindow* window, const Asset* icon) {
    if (!icon)
        return;
    auto bytes = asset_bytes(*icon);
    if (!bytes.ok()) {
        g_warning("no window icon: %s", bytes.error().message.c_str());
        return;
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                bytes->size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
        gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
        g_warning("no window icon: %s", error ? error->message : "unreadable picture");
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (error)
        g_error_free(error);
    g_object_unref(loader);
}

// A switch of WebKit's by its identifier; one this WebKit does not know is
// left alone.
void enable_feature(WebKitSettings* settings, const char* identifier) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::strcmp(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

// Decided once, before the first view, and said once: a player who sees a
// slow window should be able to tell from the log which way it draws.
Rendering choose_rendering() {
    if (auto forced = rendering_forced_by_environment()) {
        std::fprintf(stderr, "rendering: %s, as WebKit's environment asks\n",
                     std::string(rendering_name(*forced)).c_str());
        return *forced;
    }
    std::optional<std::string> gl = display_gl(gdk_display_get_default());
    Rendering rendering = rendering_for_gl(gl);
    std::fprintf(stderr, "rendering: %s (the display's GL: %s)\n",
                 std::string(rendering_name(rendering)).c_str(),
                 gl ? utf8_lossy(*gl).c_str() : "none");
    return rendering;
}

}  // namespace

WebShell::WebShell(const AppContext& context, ShellOptions options)
    : impl_(std::make_shared<Impl>()) {
    impl_->context = context;
    impl_->options = std::move(options);
}

WebShell::~WebShell() {
    Impl* impl = impl_.get();
    impl->alive = false;
    if (impl->window) {
        if (impl->view)
            g_signal_handlers_disconnect_by_data(impl->view, impl);
        g_signal_handlers_disconnect_by_data(impl->window, impl);
        gtk_widget_destroy(impl->window);
        impl->window = nullptr;
        impl->view = nullptr;
        impl->window_exists = false;
    }
    if (impl->content) {
        g_signal_handlers_disconnect_by_data(impl->content, impl);
        g_object_unref(impl->content);
    }
    if (impl->web_context) {
        g_signal_handlers_disconnect_by_data(impl->web_context, impl);
        g_object_unref(impl->web_context);
    }
    if (impl->loop)
        g_main_loop_unref(impl->loop);
}

void WebShell::set_command_handler(CommandHandler handler) {
    impl_->commands = std::move(handler);
}
void WebShell::set_picture_handler(PictureHandler handler) {
    impl_->pictures = std::move(handler);
}

Result<void> WebShell::start() {
    Impl* impl = impl_.get();
    const AppContext& context = impl->context;
    if (!context.page.find("/" + context.window.start_page)) {
        return new_error("internal",
                         "the start page " + context.window.start_page + " is not embedded");
    }

    const Rendering rendering = choose_rendering();
    // Nothing the page keeps needs to outlive the run, and an ephemeral data
    // manager keeps WebKit out of the user's home folders entirely.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    // Painted on the processor, the web process holds its pictures and
    // layers in its own memory: it gives back what it can once it passes
    // the limit. Looked at every 15 s, not the default 30: each look reads the
    // process's whole map, which at 5 s costs more than the page's own timers.
    WebKitMemoryPressureSettings* pressure = nullptr;
    if (rendering == Rendering::painted) {
        pressure = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(pressure, 64);
        webkit_memory_pressure_settings_set_poll_interval(pressure, 15);
    }
    impl->web_context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", pressure, nullptr));
    if (pressure)
        webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    // One page from the program itself: beyond its start (see
    // load_start_page) nothing is worth a memory cache.
    webkit_web_context_set_cache_model(impl->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_sandbox_enabled(impl->web_context, TRUE);
    webkit_web_context_set_automation_allowed(impl->web_context, impl->options.automation);
    if (impl->options.automation) {
        g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started),
                         impl);
    }
    std::string app(app_scheme), pictures(picture_scheme);
    webkit_web_context_register_uri_scheme(impl->web_context, app.c_str(), on_app_request,
                                           new WeakImpl(impl_), delete_weak);
    webkit_web_context_register_uri_scheme(impl->web_context, pictures.c_str(), on_picture_request,
                                           new WeakImpl(impl_), delete_weak);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->web_context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, pictures.c_str());

    impl->content = webkit_user_content_manager_new();
    std::string handler(bridge_handler);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        impl->content, handler.c_str(), nullptr);
    g_signal_connect(impl->content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_script_message), impl);
    std::string allowed = std::string(app_origin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(impl->token).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(impl->content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                impl->options.console_to_stdout);
    if (rendering == Rendering::painted) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // Every frame painted costs the same fixed round between the two
        // processes however few pixels change: the page's endless motions
        // ask for fewer frames where the engine lets them (Animation.frameRate).
        enable_feature(settings, "WebAnimationsCustomFrameRate");
    } else {
        // Without it the compositor draws the whole window for each frame of a
        // small endless animation.
        enable_feature(settings, "UseDamagingInformationForCompositing");
    }

    impl->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->web_context, "user-content-manager",
                     impl->content, "settings", settings, "is-controlled-by-automation",
                     impl->options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    const Rgba& colour = context.window.background;
    GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                       colour.alpha / 255.0};
    webkit_web_view_set_background_color(impl->view, &background);
    g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
    g_signal_connect(impl->view, "create", G_CALLBACK(on_create), impl);
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl);
    g_signal_connect(impl->view, "close", G_CALLBACK(on_view_close), impl);
    g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     impl);
    // The web process starts with the load and takes longer than anything
    // left to do here: the window is made while it starts.
    impl->start_uri = std::string(app_origin) + "/" + context.window.start_page;
    impl->load_start_page();

    impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl->window);
    gtk_window_set_title(window, context.window.title.c_str());
    gtk_window_set_default_size(window, context.window.width, context.window.height);
    GdkGeometry hints{};
    hints.min_width = context.window.min_width;
    hints.min_height = context.window.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (context.window.centred)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red,
                  colour.green, colour.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(impl->window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    set_icon(window, context.icon);
    g_signal_connect(impl->window, "destroy", G_CALLBACK(on_window_destroy), impl);
    gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
    impl->window_exists = true;
    gtk_widget_show_all(impl->window);
    gtk_window_present(window);
    return {};
}

int WebShell::run() {
    Impl* impl = impl_.get();
    if (impl->quit_requested)
        return impl->exit_code;
    if (!impl->loop)
        impl->loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(impl->loop);
    return impl->exit_code;
}

void WebShell::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard guard(impl_->events_mutex);
        // GVariant strings must be UTF-8; the writers replace invalid bytes
        // already, so this only matters for a caller that did not.
        impl_->events.push_back({utf8_lossy(event), utf8_lossy(payload_json)});
    }
    post_to_main([impl = impl_] { impl->deliver_events(); });
}

bool WebShell::has_main_window() {
    return impl_->window_exists;
}

void WebShell::hide_main_window() {
    post_to_main([impl = impl_] {
        if (impl->alive && impl->window)
            gtk_widget_hide(impl->window);
    });
}

void WebShell::show_main_window() {
    post_to_main([impl = impl_] {
        if (impl->alive && impl->window)
            gtk_widget_show(impl->window);
    });
}

void WebShell::focus_main_window() {
    post_to_main([impl = impl_] {
        if (impl->alive && impl->window)
            gtk_window_present(GTK_WINDOW(impl->window));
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
    std::vector<std::string> arguments{program.string()};
    arguments.insert(arguments.end(), impl_->options.restart_arguments.begin(),
                     impl_->options.restart_arguments.end());
    std::vector<std::string> environment = environment_with(variables);
    std::vector<char*> argv, envp;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    // The new launcher must not inherit the web view's sockets: they would keep
    // this run's web processes alive beside the new ones. Should the exec fail,
    // the flag only matters to later execs, which want it as well.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(program.c_str(), argv.data(), envp.data());
    return error_from_errno();
}

GtkWindow* WebShell::window() const {
    return impl_->window ? GTK_WINDOW(impl_->window) : nullptr;
}
WebKitWebView* WebShell::view() const {
    return impl_->view;
}
bool WebShell::page_ready() const {
    return impl_->ready;
}

int WebShell::start_page_loads() const {
    return impl_->start_page_loads;
}

}  // namespace lkl::shell
