#include "shell/rendering.h"

#include <array>

#include "core/env.h"
#include "core/text.h"

namespace lkl::shell {

Rendering rendering_for_gl(const std::optional<std::string>& gl) {
    if (!gl)
        return Rendering::painted;
    // Mesa's software rasterisers, by driver name (swrast, kms_swrast) or by
    // renderer ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", and layered
    // drivers that name the one below, "zink (llvmpipe …)").
    static constexpr std::array software{"llvmpipe", "softpipe", "swrast", "software rasterizer"};
    const std::string text = to_lower_ascii(*gl);
    for (std::string_view name : software) {
        if (text.find(name) != std::string::npos)
            return Rendering::painted;
    }
    return Rendering::composited;
}

std::optional<Rendering> rendering_forced_by_environment() {
    if (get_env_nonempty("WEBKIT_DISABLE_COMPOSITING_MODE"))
        return Rendering::painted;
    if (get_env_nonempty("WEBKIT_FORCE_COMPOSITING_MODE"))
        return Rendering::composited;
    return std::nullopt;
}

std::string_view rendering_name(Rendering rendering) {
    return rendering == Rendering::composited ? "composited on the GPU"
                                              : "painted on the processor";
}

}  // namespace lkl::shell
