// The desktop window as a module the program loads on demand (see entry.cpp).

#include "gui/desktop_app.hpp"

extern "C" [[gnu::visibility("default")]] void corvalen_run_window() { corvalen::gui::run_desktop_app(); }
