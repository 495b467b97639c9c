#include "entry.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.hpp"

#if __has_include("gui/desktop_app.hpp")
#include "gui/desktop_app.hpp"
#define CORVALEN_HAS_DESKTOP 1
#endif

namespace corvalen {

int program_entry(int argc, char** argv) {
    if (argc > 1) {
        std::vector<std::string> args(argv + 1, argv + argc);
        auto result = cli::run_cli(args);
        std::fflush(stdout);
        if (result) return 0;
        std::fprintf(stderr, "Error: %s\n", result.error().message().c_str());
        return 1;
    }
#ifdef CORVALEN_HAS_DESKTOP
    gui::run_desktop_app();
    return 0;
#else
    std::fprintf(stderr, "corvalen-vault: this build has no desktop application; see 'corvalen-vault --help'\n");
    return 1;
#endif
}

}  // namespace corvalen
