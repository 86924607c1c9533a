/*
 * Pins down how the shell chooses between painted and composited rendering. The choice comes
 * either from a text that describes the GL driver or renderer, or from WebKit's environment
 * variables, which may force one or leave the matter open.
 */
#include "shell/rendering.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "support/sandbox.h"

namespace lkl::shell {
namespace {

struct GlCase {
    // A driver name or a renderer text; nullopt stands for a machine without GL.
    std::optional<std::string> gl;
    Rendering rendering;
};

void PrintTo(const GlCase& c, std::ostream* out) {
    *out << (c.gl ? "\"" + *c.gl + "\"" : std::string("no GL"));
}

class RenderingForGl : public ::testing::TestWithParam<GlCase> {};

TEST_P(RenderingForGl, PaintsWhereTheGlIsSoftwareOnly) {
    EXPECT_EQ(rendering_for_gl(GetParam().gl), GetParam().rendering);
}

// A software renderer counts even when wrapped in another name, as in zink over llvmpipe. The word
// LLVM alone proves nothing: the Radeon text contains it and is still composited.
INSTANTIATE_TEST_SUITE_P(
    Renderers, RenderingForGl,
    ::testing::Values(
        // Mesa's driver names, as EGL_MESA_query_driver gives them.
        GlCase{"swrast", Rendering::painted}, GlCase{"kms_swrast", Rendering::painted},
        GlCase{"iris", Rendering::composited}, GlCase{"radeonsi", Rendering::composited},
        GlCase{"virtio_gpu", Rendering::composited},
        // Renderer texts of a context.
        GlCase{"llvmpipe (LLVM 15.0.6, 256 bits)", Rendering::painted},
        GlCase{"softpipe", Rendering::painted}, GlCase{"Software Rasterizer", Rendering::painted},
        GlCase{"zink (llvmpipe (LLVM 15.0.6, 256 bits))", Rendering::painted},
        GlCase{"NVIDIA GeForce RTX 3060/PCIe/SSE2", Rendering::composited},
        GlCase{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)",
               Rendering::composited},
        GlCase{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Rendering::composited},
        // No GL at all.
        GlCase{std::nullopt, Rendering::painted}));

TEST(RenderingForcedByEnvironment, FollowsWebKitsOwnVariables) {
    test::Sandbox sandbox;
    // Both variables are cleared first, since the environment the tests run in may already set
    // them.
    sandbox.env().unset("WEBKIT_DISABLE_COMPOSITING_MODE");
    sandbox.env().unset("WEBKIT_FORCE_COMPOSITING_MODE");
    EXPECT_EQ(rendering_forced_by_environment(), std::nullopt);
    sandbox.env().set("WEBKIT_FORCE_COMPOSITING_MODE", "1");
    EXPECT_EQ(rendering_forced_by_environment(), Rendering::composited);
    // The forcing variable is still set here, so this shows that disabling wins when both are
    // present.
    sandbox.env().set("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    EXPECT_EQ(rendering_forced_by_environment(), Rendering::painted);
}

}  // namespace
}  // namespace lkl::shell
