/*
 * Decides whether the web view may use hardware acceleration by finding out what draws OpenGL on a
 * display. The EGL device list is asked first and settles two cases: no device at all, and
 * software devices alone. When it gives no answer, EGL is initialized on the GTK display and that
 * display's own device is inspected. The result is then mapped to a WebKit policy, where nullopt
 * means the caller gets no policy to set. Extension functions are looked up at run time, so a null
 * pointer is an ordinary outcome that each user checks.
 */
#include "gui/shell/render_policy.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <string_view>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace corvalen::gui {
namespace {

bool has_extension(const char* list, std::string_view name) {
    if (!list) return false;
    // Compares whole space-separated words, so an extension whose name merely begins with the
    // wanted one does not match.
    for (std::string_view rest(list); !rest.empty();) {
        const auto space = rest.find(' ');
        if (rest.substr(0, space) == name) return true;
        if (space == std::string_view::npos) break;
        rest.remove_prefix(space + 1);
    }
    return false;
}

template <typename F>
F egl_function(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

bool software_device(EGLDeviceEXT device) {
    static const auto query = egl_function<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
    // A missing query function or a null extension string counts as not software.
    return query && has_extension(query(device, EGL_EXTENSIONS), "EGL_MESA_device_software");
}

// From the device list only, which loads no driver: none, software, or
// nullopt when a graphics device is there.
std::optional<OpenGl> from_devices() {
    const auto query = egl_function<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
    if (!query) return std::nullopt;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (!query(16, devices, &count)) return std::nullopt;
    if (count == 0) return OpenGl::none;
    // One device that is not software ends the search without an answer, because the list does not
    // tell which device the display uses.
    for (EGLint i = 0; i < count; ++i)
        if (!software_device(devices[i])) return std::nullopt;
    return OpenGl::software;
}

EGLDisplay egl_display_of(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display))
        return eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, gdk_x11_display_get_xdisplay(display), nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display))
        return eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, gdk_wayland_display_get_wl_display(display), nullptr);
#endif
    (void)display;
    return EGL_NO_DISPLAY;
}

// The display's own device: a machine with a graphics card may still draw a
// display in software (a virtual X server has no direct rendering).
OpenGl from_display(GdkDisplay* display) {
    EGLDisplay egl = egl_display_of(display);
    // A display EGL cannot start on counts as having no OpenGL, which later turns acceleration
    // off.
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return OpenGl::none;
    OpenGl gl = OpenGl::hardware;
    const auto attribute = egl_function<PFNEGLQUERYDISPLAYATTRIBEXTPROC>("eglQueryDisplayAttribEXT");
    EGLAttrib device = 0;
    // A failed query or a null device also leads to the driver name below.
    if (attribute && attribute(egl, EGL_DEVICE_EXT, &device) && device) {
        if (software_device(reinterpret_cast<EGLDeviceEXT>(device))) gl = OpenGl::software;
    } else if (const auto driver = egl_function<const char* (*)(EGLDisplay)>("eglGetDisplayDriverName")) {
        // Older drivers without the device query name their rasterizer.
        const char* name = driver(egl);
        if (name && (std::strcmp(name, "swrast") == 0 || std::strcmp(name, "kms_swrast") == 0)) gl = OpenGl::software;
    }
    eglTerminate(egl);
    return gl;
}

}  // namespace

OpenGl opengl_of(GdkDisplay* display) {
    if (auto gl = from_devices()) return *gl;
    return from_display(display);
}

std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy(OpenGl gl) {
    switch (gl) {
        case OpenGl::hardware:
            return std::nullopt;
        case OpenGl::software:
        case OpenGl::none:
            return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    }
    return std::nullopt;
}

}  // namespace corvalen::gui
