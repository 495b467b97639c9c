#pragma once

#include <functional>

#include "gui/runtime/app_handle.hpp"
#include "gui/shell/app_context.hpp"
#include "gui/shell/bridge.hpp"
#include "gui/shell/main_window.hpp"

namespace corvalen::gui {

// How the desktop face starts. The program passes the defaults; programs
// built from the same sources (the window test host) pass their own.
struct DesktopOptions {
    // Builds the constant application context, on the start-up thread.
    std::function<AppContext()> make_context = generated_context;
    // Wraps the program's command handler (calls it for the commands it does
    // not answer itself).
    std::function<CommandHandler(CommandHandler)> wrap_handler;
    // Runs once the display is open, just before the window is made.
    std::function<void(const AppHandle&)> before_window;
    // Runs on the main thread once the window has closed and its loop has
    // ended, before the process ends.
    std::function<void()> after_window;
    WindowOptions window;
};

// The desktop face: builds the application, opens the window and runs its
// event loop on the calling thread. Never returns: the process ends with 0
// when the window closes, or 101 after a message when start-up fails.
[[noreturn]] void run_desktop_app(const DesktopOptions& options = {});

}  // namespace corvalen::gui
