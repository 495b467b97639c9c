#include "gui/shell/main_window.hpp"

#include <cstdio>

namespace corvalen::gui {

int run_main_window(const AppContext&, CommandHandler) {
    std::fprintf(stderr, "the desktop window is not available yet\n");
    return kWindowStartFailed;
}

}  // namespace corvalen::gui
