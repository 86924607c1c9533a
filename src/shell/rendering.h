#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lkl::shell {

// How the web view puts the page on screen. Composited, the GPU moves the
// page's layers; painted (hardware acceleration "never"), WebKit paints only
// the parts that changed on the processor, which on a software GL costs a
// fraction of compositing every frame there.
enum class Rendering { composited, painted };

// What the display's GL was found to be: the driver's or renderer's text,
// none when the display offers no GL at all.
Rendering rendering_for_gl(const std::optional<std::string>& gl);

// The rendering the player forces with WebKit's own variables, if any:
// WEBKIT_DISABLE_COMPOSITING_MODE paints, WEBKIT_FORCE_COMPOSITING_MODE
// composites.
std::optional<Rendering> rendering_forced_by_environment();

std::string_view rendering_name(Rendering rendering);

}  // namespace lkl::shell
