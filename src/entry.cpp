#include "entry.hpp"

#include "gui/desktop_app.hpp"

#include <cstdio>
#include <string_view>

namespace corvalen {

int program_entry(int argc, char** argv) {
    if (argc <= 1) gui::run_desktop_app();
    if (argc > 1 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
        std::printf("corvalen-vault %s\n", CORVALEN_VERSION);
        return 0;
    }
    std::fprintf(stderr, "corvalen-vault: not available yet\n");
    return 1;
}

}  // namespace corvalen
