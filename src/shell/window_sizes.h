#pragma once

// The window's sizes for the page's zoom, apart from GTK, so the rules hold
// without a display to show them.

#include <optional>

namespace lkl::shell {

struct Size {
    int width = 0;
    int height = 0;

    bool operator==(const Size&) const = default;
};

// The page's zoom: how many of the window's pixels one CSS pixel of the page
// takes. WebKitGTK zooms the whole page by the desktop's text scale, the
// font resolution over 96 dpi, on top of the view's own zoom level; with
// "zoom text only" it scales the text alone and the page keeps its room.
// A resolution the display does not give (-1 or 0) counts as 96 dpi, as
// WebKit counts it.
double page_zoom(double zoom_level, double font_dpi, bool zoom_text_only);

struct WindowSizes {
    Size size;
    Size minimum;

    bool operator==(const WindowSizes&) const = default;
};

// The window's default and least sizes for a page laid out for `page_size`
// and `page_minimum` CSS pixels at `zoom`: each grows (or shrinks) by the
// zoom, rounded up so the page never gets less than it asks for, and stays
// within the work area of the screen it opens on, where one is known.
WindowSizes window_sizes(Size page_size, Size page_minimum, double zoom,
                         std::optional<Size> work_area);

}  // namespace lkl::shell
