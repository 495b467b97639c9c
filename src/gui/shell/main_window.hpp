#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "gui/shell/app_context.hpp"
#include "gui/shell/bridge.hpp"
#include "gui/shell/window_host.hpp"

namespace corvalen::gui {

class KeptJobs;

// Exit code when the window cannot be created (no display, no web engine).
inline constexpr int kWindowStartFailed = 101;

// What the web view is made of, handed to WindowOptions::make_view.
struct WebViewParts {
    WebKitWebContext* context;
    WebKitUserContentManager* content_manager;
    WebKitSettings* settings;
};

// Seams of the window for programs built from the same sources. The program
// passes the defaults: an empty page configuration and no callbacks.
struct WindowOptions {
    // Frozen into the bridge as `window.__CORVALEN__.config`; an object.
    // Its "versionsUrl" (by default kVersionsUrl) is also the one address
    // besides the page's own that the page's Content-Security-Policy lets it
    // connect to.
    nlohmann::json page_config = nlohmann::json::object();
    // Called on the new web context before the view is made.
    std::function<void(WebKitWebContext*)> prepare_context;
    // Makes the view (a new reference) from its parts; by default a plain
    // view on the parts.
    std::function<WebKitWebView*(const WebViewParts&)> make_view;
    // Called each time a document of the page has finished loading.
    std::function<void(WindowHost&)> page_loaded;
};

// Initialises GTK if needed, creates the window "main" from the context with
// the embedded page and the bridge, and runs the GTK main loop on the calling
// thread. Calls from the page to framework operations ("plugin:...") are
// answered here under the context's grant; every other call goes to
// `handler` on the main thread. Returns 0 when the window is closed, or
// kWindowStartFailed after a message on stderr when it cannot start. When
// the page's web process ends unexpectedly the page is reloaded (a few times
// at most); answers to the file jobs of the ended page go to `kept`.
int run_main_window(const AppContext& context, CommandHandler handler, const WindowOptions& options = {},
                    std::shared_ptr<KeptJobs> kept = nullptr);

}  // namespace corvalen::gui
