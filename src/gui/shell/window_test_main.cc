// Test-only program: the real window with a few fake commands.
#include <cstdio>

#include "gui/app_context.hpp"
#include "gui/shell/main_window.hpp"

int main() {
    using namespace corvalen::gui;
    const AppContext context = generated_context();
    // Every branch settles the responder once: "echo" hands its arguments back, "fail" always
    // rejects, and other names are rejected with the name in the text.
    return run_main_window(context, [](const std::string& name, nlohmann::json args, std::shared_ptr<Responder> r) {
        if (name == "echo") {
            r->resolve(std::move(args));
        } else if (name == "fail") {
            r->reject("fake failure");
        } else {
            r->reject("Command " + name + " not found");
        }
    });
}
