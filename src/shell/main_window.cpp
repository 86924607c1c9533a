/*
 * Puts one WebKit view into a GTK window and keeps the window's sizes in step with the page's
 * zoom. open() stores the configuration and connects the signals; from then on, changes of the
 * view's zoom level or of the desktop's text scale lead back to fit_to_zoom(), which works from
 * that stored configuration. A window ends in one of two ways: through GTK's "destroy" signal,
 * which reports to on_gone_, or through destroy_quietly(), which disconnects that signal first.
 * Both pass through forget(), after which the object holds no widget and the guarded methods do
 * nothing.
 */
#include "shell/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "core/fence.h"
#include "shell/main_queue.h"
#include "shell/window_sizes.h"

namespace lkl::shell {

namespace {

constexpr const char* part = "the main window";

// A missing or unreadable icon never stops the window from opening: a null icon is skipped
// silently, and a failed read or decode only logs a warning.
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
        // The loader owns this pixbuf; the window takes its own reference, so the loader can be
        // released below.
        gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
    } else {
        g_warning("no window icon: %s", error ? error->message : "unreadable picture");
        // A loader has to be closed before its last reference goes. Passing no error place keeps
        // the first error, which is freed below.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (error)
        g_error_free(error);
    g_object_unref(loader);
}

// The page's surface colour behind the view, so nothing white flashes
// before the page paints.
void set_background(GtkWidget* window, const Rgba& colour) {
    char css[96];
    // Two padded hex digits per channel keep the colour at six digits: 18, 5, 255 becomes #1205ff,
    // where unpadded output would give #125ff.
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red,
                  colour.green, colour.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    // The provider applies to this window's own style context, not to its children, and the
    // context keeps a reference of its own.
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// The zoom WebKit gives the page in `view`: it follows the screen's font
// resolution, which GDK derives from the desktop's Xft/DPI and GDK_DPI_SCALE,
// and reads it again whenever gtk-xft-dpi changes.
double current_page_zoom(WebKitWebView* view) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(view));
    return page_zoom(webkit_web_view_get_zoom_level(view), gdk_screen_get_resolution(screen),
                     webkit_settings_get_zoom_text_only(webkit_web_view_get_settings(view)));
}

// The monitor the window is on, or, before it shows, the one GTK centres it
// on: the monitor under the pointer, else the primary one.
GdkMonitor* window_monitor(GtkWidget* window) {
    GdkDisplay* display = gtk_widget_get_display(window);
    // A hidden window can still have its GdkWindow, so being mapped is checked too; an unmapped
    // one is placed by the pointer instead.
    if (GdkWindow* surface = gtk_widget_get_window(window);
        surface && gtk_widget_get_mapped(window))
        return gdk_display_get_monitor_at_window(display, surface);
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y))
                return monitor;
        }
    }
    // GDK may know no primary monitor, as on Wayland; the first monitor then serves, and that is
    // null when there is none.
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    return gdk_display_get_monitor(display, 0);
}

std::optional<Size> work_area(GtkWidget* window) {
    GdkMonitor* monitor = window_monitor(window);
    if (!monitor)
        return std::nullopt;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return Size{area.width, area.height};
}

}  // namespace

void MainWindow::open(const WindowConfig& config, const Asset* icon, WebKitWebView* view,
                      std::function<void()> on_gone) {
    expect_main_thread(part);
    on_gone_ = std::move(on_gone);
    // Kept for the window's life, because every later zoom change computes the sizes from these
    // values again.
    config_ = config;
    view_ = view;
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(on_zoom_changed), this);
    text_scale_handler_ = g_signal_connect(gtk_settings_get_default(), "notify::gtk-xft-dpi",
                                           G_CALLBACK(on_zoom_changed), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    // Needs window_, view_ and config_ set, and has to precede the showing, since the default size
    // counts only then.
    fit_to_zoom();
    if (config.centred)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_background(window_, config.background);
    set_icon(window, icon);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    exists_ = true;
    gtk_widget_show_all(window_);
    gtk_window_present(window);
}

// Starts from the configured sizes each time, never from the previous result, so repeated zoom
// changes do not add up. A notification that arrives before the window exists returns here.
void MainWindow::fit_to_zoom() {
    if (!window_ || !view_)
        return;
    const double zoom = current_page_zoom(view_);
    const WindowSizes sizes =
        window_sizes({config_.width, config_.height}, {config_.min_width, config_.min_height}, zoom,
                     work_area(window_));
    GtkWindow* window = GTK_WINDOW(window_);
    // Only the first showing takes the default size; a window that shows
    // already keeps the size the player gave it, and the least size below
    // makes it grow where the page would lose room.
    gtk_window_set_default_size(window, sizes.size.width, sizes.size.height);
    GdkGeometry hints{};
    hints.min_width = sizes.minimum.width;
    hints.min_height = sizes.minimum.height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// Clearing the handler id makes a second call harmless. The handlers on the view and the window
// are not touched here, so callers disconnect those they need gone while the pointers are still
// set.
void MainWindow::forget() {
    if (text_scale_handler_) {
        g_signal_handler_disconnect(gtk_settings_get_default(), text_scale_handler_);
        text_scale_handler_ = 0;
    }
    window_ = nullptr;
    view_ = nullptr;
    exists_ = false;
}

void MainWindow::hide() {
    expect_main_thread(part);
    if (window_)
        gtk_widget_hide(window_);
}

void MainWindow::show() {
    expect_main_thread(part);
    if (window_)
        gtk_widget_show(window_);
}

void MainWindow::present() {
    expect_main_thread(part);
    if (window_)
        gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::destroy_quietly() {
    expect_main_thread(part);
    if (!window_)
        return;
    // Disconnected before the destruction, so on_destroy does not run and on_gone_ stays uncalled.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    // forget() clears window_, so the pointer is saved for the destroy call.
    GtkWidget* window = window_;
    forget();
    gtk_widget_destroy(window);
}

GtkWindow* MainWindow::window() const {
    expect_main_thread(part);
    return window_ ? GTK_WINDOW(window_) : nullptr;
}

void MainWindow::on_destroy(GtkWidget*, void* self) {
    fenced("the window's end", [&] {
        auto* main = static_cast<MainWindow*>(self);
        if (main->view_)
            g_signal_handlers_disconnect_by_data(main->view_, main);
        // Comes before the callback, so on_gone_ already finds exists() false and window() null.
        main->forget();
        if (main->on_gone_)
            main->on_gone_();
    });
}

// Serves both the view and the GtkSettings, so it ignores the sender and reads the current zoom
// afresh.
void MainWindow::on_zoom_changed(GObject*, GParamSpec*, void* self) {
    fenced("a change of the page's zoom", [&] { static_cast<MainWindow*>(self)->fit_to_zoom(); });
}

// Destroying the window emits "destroy", so a close by the page reaches on_gone_ through
// on_destroy, just as a close by the player does.
void MainWindow::on_view_close(WebKitWebView*, void* self) {
    fenced("the page's close", [&] {
        auto* main = static_cast<MainWindow*>(self);
        if (main->window_)
            gtk_widget_destroy(main->window_);
    });
}

}  // namespace lkl::shell
