// Test-only program: the real window with a few fake commands, for window
// tests that run before or beside the real command table.
#include <chrono>
#include <thread>

#include "gui/shell/app_context.hpp"
#include "gui/shell/main_window.hpp"

int main() {
    using namespace corvalen::gui;
    const AppContext context = generated_context();
    return run_main_window(context, [](const std::string& name, nlohmann::json args, std::shared_ptr<Responder> r) {
        if (name == "echo") {
            r->resolve(std::move(args));
        } else if (name == "echo_from_thread") {
            // Answered from another thread, as the worker pool does.
            std::thread([args = std::move(args), r = std::move(r)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                r->resolve(std::move(args));
            }).detach();
        } else if (name == "drop_on_thread") {
            // Never answered: the responder is released on another thread.
            std::thread([r = std::move(r)]() mutable { r.reset(); }).detach();
        } else {
            r->reject(command_not_found_text(name));
        }
    });
}
