#include "entry.hpp"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/text.hpp"
#include "gui/desktop_app.hpp"

namespace corvalen {

int program_entry(int argc, char** argv) {
    if (argc > 1) {
        std::vector<std::string> args(argv + 1, argv + argc);
        auto result = cli::run_cli(args, std::span(argv + 1, static_cast<std::size_t>(argc - 1)));
        std::fflush(stdout);
        if (result) return 0;
        std::fprintf(stderr, "Error: %s\n", cli::terminal_text(result.error().message()).c_str());
        return 1;
    }
    // Does not come back: the process ends when the window closes.
    gui::run_desktop_app();
    return 0;
}

}  // namespace corvalen
