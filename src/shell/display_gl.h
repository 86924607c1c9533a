#pragma once

#include <optional>
#include <string>

typedef struct _GdkDisplay GdkDisplay;

namespace lkl::shell {

// What GL the display offers, as WebKit will find it through EGL: the
// driver's name where Mesa tells it ("swrast", "iris"), else the renderer of a
// context made for the question. None when the display has no GL.
std::optional<std::string> display_gl(GdkDisplay* display);

}  // namespace lkl::shell
