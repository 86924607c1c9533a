#include "shell/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

namespace lkl::shell {

namespace {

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

// The page's surface colour behind the view, so nothing white flashes
// before the page paints.
void set_background(GtkWidget* window, const Rgba& colour) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red,
                  colour.green, colour.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

void MainWindow::open(const WindowConfig& config, const Asset* icon, WebKitWebView* view,
                      std::function<void()> on_gone) {
    on_gone_ = std::move(on_gone);
    view_ = view;
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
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

void MainWindow::hide() {
    if (window_)
        gtk_widget_hide(window_);
}

void MainWindow::show() {
    if (window_)
        gtk_widget_show(window_);
}

void MainWindow::present() {
    if (window_)
        gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::destroy_quietly() {
    if (!window_)
        return;
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    exists_ = false;
}

GtkWindow* MainWindow::window() const {
    return window_ ? GTK_WINDOW(window_) : nullptr;
}

void MainWindow::on_destroy(GtkWidget*, void* self) {
    auto* main = static_cast<MainWindow*>(self);
    main->window_ = nullptr;
    main->view_ = nullptr;
    main->exists_ = false;
    if (main->on_gone_)
        main->on_gone_();
}

void MainWindow::on_view_close(WebKitWebView*, void* self) {
    auto* main = static_cast<MainWindow*>(self);
    if (main->window_)
        gtk_widget_destroy(main->window_);
}

}  // namespace lkl::shell
