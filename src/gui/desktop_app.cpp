#include "gui/desktop_app.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/commands/clipboard_commands.hpp"
#include "gui/dispatch/dispatch.hpp"
#include "gui/runtime/allocator.hpp"
#include "gui/runtime/kv_store.hpp"
#include "gui/runtime/main_thread.hpp"
#include "gui/shell/app_context.hpp"
#include "gui/shell/main_window.hpp"

namespace corvalen::gui {

namespace {

constexpr int kStartFailed = 101;
constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

[[noreturn]] void fail_start(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(kStartFailed);
}

using Context = AppContext;

struct ContextCreation {
    const std::function<AppContext()>* make;
    std::optional<Context> context;
};

void* context_creation_closure(void* arg) {
    auto* creation = static_cast<ContextCreation*>(arg);
    pthread_setname_np(pthread_self(), "ctx-creation");
    try {
        creation->context.emplace((*creation->make)());
    } catch (...) {
        creation->context.reset();
    }
    return nullptr;
}

// The context is built on a thread of its own with a large stack, joined at
// once; nothing else runs meanwhile.
Context create_context_on_startup_thread(const std::function<AppContext()>& make) {
    ContextCreation creation{&make, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, kStartupStack);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, &context_creation_closure, &creation);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!creation.context) fail_start("the generated application context failed during its creation");
    return std::move(*creation.context);
}

}  // namespace

void run_desktop_app(const DesktopOptions& options) {
    configure_allocator();
    // Services in registration order: the opener, dialog and shell services
    // live in the window layer; the key-value store is ours and learns its
    // folder from the context below.
    auto stores = std::make_shared<KvStoreService>();

    auto main_thread = std::make_shared<MainThread>();
    AppHandle app(stores, main_thread);
    CommandHandler handler = make_command_handler(app);
    if (options.wrap_handler) handler = options.wrap_handler(std::move(handler));

    Context context = create_context_on_startup_thread(options.make_context ? options.make_context : generated_context);
    stores->set_root(config_folder_for(context.config.identifier));

    // The desktop matches the window to its entry (the identifier's
    // ".desktop" file) by this name: the window class on X11, the
    // application id on Wayland.
    g_set_prgname(context.config.identifier.c_str());
    g_set_application_name(context.package_info.name.c_str());
    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) fail_start("running the application failed: cannot open the display");

    if (options.before_window) options.before_window(app);
    // The page's countdown shows the clipboard's own delay.
    WindowOptions window = options.window;
    window.page_config["clipboardClearMs"] = clipboard_clear_delay().count();
    int code = run_main_window(context, std::move(handler), window, app.kept_jobs());
    if (code != 0) {
        std::fflush(stderr);
        std::_Exit(code);
    }
    if (options.after_window) options.after_window();
    // The window is closed. Pending hand-overs fail instead of waiting, the
    // stores reach their files, and the process ends without joining worker
    // threads that may still be blocked in a command.
    main_thread->close();
    stores->save_all();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

}  // namespace corvalen::gui
