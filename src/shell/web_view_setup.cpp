#include "shell/web_view_setup.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/fence.h"
#include "core/text.h"
#include "shell/bridge_message.h"
#include "shell/display_gl.h"

namespace lkl::shell {

namespace {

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

enum class Policy { use, ignore, webkits_own };

Policy policy_for(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            return uri && is_app_uri(uri) ? Policy::use : Policy::ignore;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return Policy::ignore;
        default:
            return Policy::webkits_own;
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    // A decision that fails to be made keeps the page where it is.
    switch (fenced("a navigation of the page", Policy::ignore,
                   [&] { return policy_for(decision, type); })) {
        case Policy::use:
            webkit_policy_decision_use(decision);
            return TRUE;
        case Policy::ignore:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case Policy::webkits_own:
            break;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept {
    return nullptr;
}

}  // namespace

Rendering choose_rendering() {
    // A player who sees a slow window should be able to tell from the log
    // which way it draws.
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

WebKitWebContext* make_web_context(Rendering rendering, bool automation) {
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
    auto* web =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                        "memory-pressure-settings", pressure, nullptr));
    if (pressure)
        webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    // One page from the program itself: beyond its start (see
    // PageView::load_start_page) nothing is worth a memory cache.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_sandbox_enabled(web, TRUE);
    webkit_web_context_set_automation_allowed(web, automation);
    return web;
}

WebKitWebView* make_web_view(WebKitWebContext* web, WebKitUserContentManager* content,
                             const WebViewOptions& options) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                options.console_to_stdout);
    if (options.rendering == Rendering::painted) {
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

    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    const Rgba& colour = options.background;
    GdkRGBA background{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                       colour.alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    return view;
}

}  // namespace lkl::shell
