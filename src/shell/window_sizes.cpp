#include "shell/window_sizes.h"

#include <algorithm>
#include <cmath>

namespace lkl::shell {

namespace {

constexpr double reference_dpi = 96.0;

// A length in CSS pixels as the window's pixels at `zoom`. The zoom comes
// from a resolution such as 96 × 1.1, whose product may land a hair above a
// whole pixel: that hair does not cost the window a pixel more.
int scaled(int css_pixels, double zoom) {
    return static_cast<int>(std::ceil(css_pixels * zoom - 1e-6));
}

Size scaled(Size size, double zoom) {
    return {scaled(size.width, zoom), scaled(size.height, zoom)};
}

Size within(Size size, const std::optional<Size>& area) {
    if (!area || area->width <= 0 || area->height <= 0)
        return size;
    return {std::min(size.width, area->width), std::min(size.height, area->height)};
}

}  // namespace

double page_zoom(double zoom_level, double font_dpi, bool zoom_text_only) {
    if (zoom_text_only)
        return 1.0;
    const double text_scale = font_dpi > 0 ? font_dpi / reference_dpi : 1.0;
    return zoom_level * text_scale;
}

WindowSizes window_sizes(Size page_size, Size page_minimum, double zoom,
                         std::optional<Size> work_area) {
    if (!(zoom > 0) || !std::isfinite(zoom))
        zoom = 1.0;
    return {within(scaled(page_size, zoom), work_area),
            within(scaled(page_minimum, zoom), work_area)};
}

}  // namespace lkl::shell
