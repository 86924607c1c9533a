#include "shell/display_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstring>

namespace lkl::shell {

namespace {

constexpr unsigned gl_renderer = 0x1F01;  // GL_RENDERER, without a GL header for one constant

EGLDisplay egl_display_of(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        return eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR,
                                     gdk_wayland_display_get_wl_display(display), nullptr);
    }
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display),
                                     nullptr);
    }
#endif
    return EGL_NO_DISPLAY;
}

bool has_extension(EGLDisplay display, const char* name) {
    const char* list = eglQueryString(display, EGL_EXTENSIONS);
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0'))
            return true;
    }
    return false;
}

// Asking Mesa for its driver's name costs nothing; a context of llvmpipe
// starts a thread per core and takes a noticeable part of the start.
std::optional<std::string> mesa_driver_name(EGLDisplay display) {
    if (!has_extension(display, "EGL_MESA_query_driver"))
        return std::nullopt;
    auto get_name = reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(
        eglGetProcAddress("eglGetDisplayDriverName"));
    const char* name = get_name ? get_name(display) : nullptr;
    if (!name)
        return std::nullopt;
    return std::string(name);
}

std::optional<std::string> context_renderer(EGLDisplay display) {
    if (!has_extension(display, "EGL_KHR_surfaceless_context") ||
        !has_extension(display, "EGL_KHR_no_config_context") || !eglBindAPI(EGL_OPENGL_ES_API))
        return std::nullopt;
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
        return std::nullopt;
    std::optional<std::string> renderer;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        using GetString = const unsigned char* (*)(unsigned);
        auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        const unsigned char* text = get_string ? get_string(gl_renderer) : nullptr;
        if (text)
            renderer = reinterpret_cast<const char*>(text);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display, context);
    return renderer;
}

}  // namespace

std::optional<std::string> display_gl(GdkDisplay* display) {
    EGLDisplay egl = display ? egl_display_of(display) : EGL_NO_DISPLAY;
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr))
        return std::nullopt;
    std::optional<std::string> found = mesa_driver_name(egl);
    if (!found)
        found = context_renderer(egl);
    // A display with GL whose renderer could not be asked is taken as the GPU
    // it most likely is (not Mesa, which always names its driver).
    if (!found) {
        const char* vendor = eglQueryString(egl, EGL_VENDOR);
        found = vendor ? vendor : "EGL";
    }
    // WebKit has not touched the display yet; it initialises it again itself.
    eglTerminate(egl);
    eglReleaseThread();
    return found;
}

}  // namespace lkl::shell
