#pragma once

#include <atomic>
#include <functional>

#include "shell/assets.h"
#include "shell/context.h"

typedef struct _GObject GObject;
typedef struct _GParamSpec GParamSpec;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace lkl::shell {

// The window "main" around the web view: its title, size and least size, its
// place on the screen, its colour before the page paints, and its icon. The
// sizes are the page's CSS pixels: they follow the page's zoom (the desktop's
// text scale above all) whenever it changes. Main thread only (checked in
// debug builds), except exists().
class MainWindow {
  public:
    MainWindow() = default;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Makes the window around `view` (taking the widget), shows and presents
    // it. `on_gone` runs once the window is destroyed, whether the player
    // closed it or the page closed its view.
    void open(const WindowConfig& config, const Asset* icon, WebKitWebView* view,
              std::function<void()> on_gone);
    void hide();
    void show();
    void present();
    // Destroys the window and the view in it without running on_gone.
    void destroy_quietly();

    GtkWindow* window() const;
    // Any thread.
    bool exists() const { return exists_; }

  private:
    // Sets the least size, and the size the window opens at, for the page's
    // zoom now.
    void fit_to_zoom();
    // Stops following the zoom and forgets the window.
    void forget();

    // GLib calls these, each through the exception fence.
    static void on_destroy(GtkWidget*, void* self);
    static void on_view_close(WebKitWebView*, void* self);
    static void on_zoom_changed(GObject*, GParamSpec*, void* self);

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WindowConfig config_;
    // The text scale's signal of the default GtkSettings, which outlives the window.
    unsigned long text_scale_handler_ = 0;
    std::function<void()> on_gone_;
    std::atomic<bool> exists_{false};
};

}  // namespace lkl::shell
