#pragma once

#include <gdk/gdk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace corvalen::gui {

// What draws OpenGL on a display.
enum class OpenGl {
    hardware,  // a graphics device
    software,  // the CPU (llvmpipe, softpipe)
    none,      // nothing: no OpenGL at all
};

// What draws OpenGL for `display`. Answered from the device list alone where
// it holds no graphics device, so the common case loads no driver.
OpenGl opengl_of(GdkDisplay* display);

// The web view's hardware-acceleration policy for that: software OpenGL
// spends the first seconds compiling shaders on the CPU, so the page is
// drawn on the CPU there; a graphics device keeps the engine's own choice.
std::optional<WebKitHardwareAccelerationPolicy> acceleration_policy(OpenGl gl);

}  // namespace corvalen::gui
