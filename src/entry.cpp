#include "entry.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.hpp"
#include "cli/text.hpp"
#include "util/no_core_dumps.hpp"
#include "util/signal_cleanup.hpp"

namespace corvalen {
namespace {

constexpr const char* kWindowModule = "corvalen-vault-window.so";
constexpr const char* kInstalledModuleFolder = "lib/corvalen-vault";
constexpr int kStartFailure = 101;

// The module is taken only from the program's own folder, never from the
// current folder or a search path.
[[noreturn]] void run_window() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "Error: cannot find the program's folder: %s\n", ec.message().c_str());
        std::fflush(stderr);
        _exit(kStartFailure);
    }
    // Beside the program in the build folder; in the package's private
    // library folder once installed.
    const std::filesystem::path candidates[] = {
        self.parent_path() / kWindowModule, self.parent_path().parent_path() / kInstalledModuleFolder / kWindowModule};
    std::string module = candidates[0].string();
    for (const auto& candidate : candidates) {
        if (std::filesystem::is_regular_file(candidate, ec)) {
            module = candidate.string();
            break;
        }
    }
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    using Entry = void (*)();
    Entry entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "corvalen_run_window")) : nullptr;
    if (!entry) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "Error: cannot load the window: %s\n", why ? why : module.c_str());
        std::fflush(stderr);
        _exit(kStartFailure);
    }
    // Does not come back: the process ends when the window closes.
    entry();
    _exit(0);
}

// Failures are values; an exception that still escapes (memory running out,
// say) ends the run with the ordinary error line, once the unwinding has
// removed what the run made.
std::expected<void, std::string> run_console(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        auto result = cli::run_cli(args, std::span(argv + 1, static_cast<std::size_t>(argc - 1)));
        if (!result) return std::unexpected(result.error().message());
        return {};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("Not enough memory"));
    } catch (const std::exception& e) {
        return std::unexpected(std::string("Unexpected failure: ") + e.what());
    } catch (...) {
        return std::unexpected(std::string("Unexpected failure"));
    }
}

}  // namespace

int program_entry(int argc, char** argv) {
    // Before any thread starts, so every thread leaves the stop signals to
    // the one that removes what the run made (in both faces).
    tavrin::handle_stop_signals();
    // Both faces hold passwords and keys in memory: no core file may keep them.
    (void)tavrin::forbid_core_dumps();
    if (argc > 1) {
        if (tavrin::stop_cleanup_reduced()) {
            std::fputs(
                "Warning: no thread can be started (the process limit is reached), so a stop (Ctrl-C) "
                "cleans up only in part\n",
                stderr);
            std::fflush(stderr);
        }
        auto result = run_console(argc, argv);
        std::fflush(stdout);
        if (result) return 0;
        std::fprintf(stderr, "Error: %s\n", cli::terminal_text(result.error()).c_str());
        return 1;
    }
    run_window();
}

}  // namespace corvalen
