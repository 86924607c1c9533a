#pragma once

#include "shell/context.h"
#include "shell/rendering.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace lkl::shell {

// How the page will be drawn, from the display's GL or WebKit's own
// variables. Decided once, before the first view, and said once on stderr.
Rendering choose_rendering();

// The web context for the one page: no data outside the run, the sandbox on,
// the memory cache model of a single document, and WebKit's memory pressure
// settings where the page is painted. `automation` lets WebKitWebDriver in.
// Returns a new reference.
WebKitWebContext* make_web_context(Rendering rendering, bool automation);

struct WebViewOptions {
    Rendering rendering = Rendering::composited;
    bool automation = false;
    bool console_to_stdout = false;
    Rgba background{};
};

// The view of `web` with `content`'s scripts, set up for `options.rendering`.
// It navigates only within the app origin and opens no other window. The
// view is a new widget, floating until a container takes it.
WebKitWebView* make_web_view(WebKitWebContext* web, WebKitUserContentManager* content,
                             const WebViewOptions& options);

}  // namespace lkl::shell
