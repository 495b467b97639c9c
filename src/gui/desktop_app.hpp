#pragma once

namespace corvalen::gui {

// The desktop face: builds the application, opens the window and runs its
// event loop on the calling thread. Never returns: the process ends with 0
// when the window closes, or 101 after a message when start-up fails.
[[noreturn]] void run_desktop_app();

}  // namespace corvalen::gui
