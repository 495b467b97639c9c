#pragma once

#include "gui/shell/app_context.hpp"
#include "gui/shell/bridge.hpp"

namespace corvalen::gui {

// Exit code when the window cannot be created (no display, no web engine).
inline constexpr int kWindowStartFailed = 101;

// Initialises GTK if needed, creates the window "main" from the context with
// the embedded page and the bridge, and runs the GTK main loop on the calling
// thread. Calls from the page to framework operations ("plugin:...") are
// answered here under the context's grant; every other call goes to
// `handler` on the main thread. Returns 0 when the window is closed, or
// kWindowStartFailed after a message on stderr when it cannot start.
int run_main_window(const AppContext& context, CommandHandler handler);

}  // namespace corvalen::gui
