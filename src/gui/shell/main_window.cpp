#include "gui/shell/main_window.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "crypto/ciphers.hpp"
#include "gui/runtime/kept_jobs.hpp"
#include "gui/shell/drag_drop.hpp"
#include "gui/shell/engine_helpers.hpp"
#include "gui/shell/framework_ops.hpp"
#include "gui/shell/give_up_texts.hpp"
#include "gui/shell/glib_util.hpp"
#include "gui/shell/page_policy.hpp"
#include "gui/shell/page_restarts.hpp"
#include "gui/shell/render_policy.hpp"
#include "util/debug_text.hpp"
#include "util/json_writer.hpp"
#include "util/secret_json.hpp"
#include "util/secure_buffer.hpp"

namespace corvalen::gui {

namespace {

constexpr const char* kMessageHandler = "corvalen";
constexpr std::chrono::microseconds kEngineEndLimit = std::chrono::seconds(3);
constexpr guint kEngineCheckMs = 20;
// Tells the page that a job's result was kept for it (see KeptJobs).
constexpr const char* kKeptJobsEvent = "corvalen://kept-jobs";

// The transport the page's own client functions use. It is captured before any
// page script runs, so the page cannot swap the channel underneath itself.
// Called with the window's page configuration, which it freezes.
constexpr const char* kBridgeScript = R"JS(((config) => {
  'use strict';
  if (window.__CORVALEN__ || !window.webkit || !window.webkit.messageHandlers.corvalen) return;
  const channel = window.webkit.messageHandlers.corvalen;
  const post = channel.postMessage.bind(channel);
  const callbacks = new Map();
  let nextCallback = 1;
  // Every answer comes as the text of a rejection (see make_responder).
  const answer = (text) => {
    let r = null;
    try {
      r = typeof text === 'string' ? JSON.parse(text) : null;
    } catch (e) {
      r = null;
    }
    return r && r.ok ? r.payload : Promise.reject(r ? r.payload : 'The call got no answer');
  };
  const invoke = (cmd, args) =>
    post(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })).then(
      () => answer(null), (error) => answer(error instanceof Error ? error.message : null));
  const transformCallback = (fn) => {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  };
  const unregisterCallback = (id) => callbacks.delete(id);
  const runCallback = (id, data) => {
    const fn = callbacks.get(id);
    if (fn) fn(data);
  };
  Object.defineProperty(window, '__CORVALEN__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback, config: Object.freeze(config) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}))JS";

// The bridge script with its configuration as a literal argument. The JSON is
// ASCII-only, so no character of it can end the script early.
std::string bridge_script(const nlohmann::json& config) {
    const nlohmann::json object = config.is_object() ? config : nlohmann::json::object();
    return std::string(kBridgeScript) + "(" + object.dump(-1, ' ', true) + ");";
}

std::string app_url(std::string_view path) { return std::string(kAppOrigin) + "/" + std::string(path); }

bool is_app_url(std::string_view uri) {
    return uri == kAppOrigin || uri.starts_with(std::string(kAppOrigin) + "/") ||
           uri.starts_with(std::string(kAppOrigin) + "?") || uri.starts_with(std::string(kAppOrigin) + "#");
}

// The page's configuration always names the versions document, so that the
// document the page fetches and the one the policy lets it reach are the same,
// and the ciphers the linked OpenSSL runs, the only ones the settings offer.
nlohmann::json page_config_of(const WindowOptions& options) {
    nlohmann::json config = options.page_config.is_object() ? options.page_config : nlohmann::json::object();
    if (!config["versionsUrl"].is_string()) config["versionsUrl"] = std::string(kVersionsUrl);
    auto ciphers = nlohmann::json::array();
    for (const tavrin::CipherRow& row : tavrin::kCiphers)
        if (tavrin::cipher_available(row.cipher)) ciphers.push_back(std::string(row.id));
    config["ciphers"] = std::move(ciphers);
    return config;
}

class MainWindow : public WindowHost {
public:
    MainWindow(const AppContext& context, CommandHandler handler, const WindowOptions& options,
               std::shared_ptr<KeptJobs> kept)
        : context_(context),
          settings_(context.config.windows.front()),
          handler_(std::move(handler)),
          options_(options),
          kept_(std::move(kept)),
          page_config_(page_config_of(options)),
          policy_(content_security_policy(page_config_["versionsUrl"].get<std::string>())) {}

    ~MainWindow() override {
        *alive_ = false;
        if (engine_check_) g_source_remove(engine_check_);
    }

    bool create();
    void run() { gtk_main(); }

    // WindowHost
    GtkWindow* window() override { return GTK_WINDOW(window_); }
    WebKitWebView* view() override { return view_; }
    const AppContext& context() override { return context_; }
    void emit(std::string_view event, const nlohmann::json& payload) override { ops_->emit(event, payload); }

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    // The web view's own menu (Back, Forward, Reload, in the system's language)
    // has nothing for this page, and a reload loses what is on screen: it never
    // opens, by mouse or by keyboard. Text fields keep their editing keys.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }
    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        // The view is still alive here; nothing may touch it once it is gone.
        auto* self = static_cast<MainWindow*>(self_ptr);
        *self->alive_ = false;
        self->drop_target_.reset();
        self->let_engine_end();
    }
    void let_engine_end();
    static gboolean on_engine_check(gpointer self);

    void route(const std::string& cmd, nlohmann::json args, std::shared_ptr<Responder> responder);
    void dispatch(const std::string& cmd, nlohmann::json args, std::shared_ptr<Responder> responder);
    // `job` is set once the call is known to be a file job (see KeptJobs).
    std::shared_ptr<Responder> make_responder(WebKitScriptMessageReply* reply, std::shared_ptr<std::uint64_t> job);
    void install_bridge(const nlohmann::json& config);
    void reload_page(bool final, const char* reason);
    void give_up_page();
    static void on_give_up_response(GtkDialog* dialog, gint response, gpointer self);

    const AppContext& context_;
    const WindowSettings& settings_;
    CommandHandler handler_;
    const WindowOptions& options_;
    const std::shared_ptr<KeptJobs> kept_;
    const nlohmann::json page_config_;
    PageRestarts restarts_;
    const std::string policy_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    GObjectPtr<WebKitWebsiteDataManager> data_manager_;
    GObjectPtr<WebKitWebContext> web_context_;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<FrameworkOps> ops_;
    std::unique_ptr<DropTarget> drop_target_;
    guint engine_check_ = 0;
    gint64 engine_deadline_ = 0;
};

bool MainWindow::create() {
    const std::string& id = context_.config.identifier;
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + id + "/webview";
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + id + "/webview";
    // The profile is the user's own: keep other accounts out of it.
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    g_mkdir_with_parents(cache_dir.c_str(), 0700);
    data_manager_.reset(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                        cache_dir.c_str(), nullptr));
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web_context_.get(), scheme.c_str(), &MainWindow::on_scheme_request, this,
                                           nullptr);
    // Secure and CORS-enabled, so local storage, module scripts and the page's
    // own fetch work on the application's origin.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (options_.prepare_context) options_.prepare_context(web_context_.get());

    content_manager_.reset(webkit_user_content_manager_new());
    install_bridge(page_config_);
    g_signal_connect(content_manager_.get(), "script-message-with-reply-received::corvalen",
                     G_CALLBACK(&MainWindow::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_.get(), kMessageHandler,
                                                                           nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, settings_.devtools ? TRUE : FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (auto policy = acceleration_policy(opengl_of(gdk_display_get_default())))
        webkit_settings_set_hardware_acceleration_policy(settings, *policy);
    const WebViewParts parts{web_context_.get(), content_manager_.get(), settings};
    view_ =
        options_.make_view
            ? options_.make_view(parts)
            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context, "user-content-manager",
                                           parts.content_manager, "settings", parts.settings, nullptr));
    g_object_unref(settings);
    if (!view_) return false;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(window_);
    gtk_window_set_title(win, settings_.title.c_str());
    gtk_window_set_default_size(win, settings_.width, settings_.height);
    // A fixed-size window shrinks to its child's request, so the view asks for the full size.
    gtk_widget_set_size_request(GTK_WIDGET(view_), settings_.width, settings_.height);
    if (settings_.resizable) {
        gtk_window_set_resizable(win, TRUE);
    } else {
        // A window GTK calls fixed takes its child's natural size, and the
        // view's is its page's height once it has laid out at a new text
        // size: the window would grow. The size is fixed by hints instead.
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = settings_.width;
        fixed.min_height = fixed.max_height = settings_.height;
        gtk_window_set_geometry_hints(win, nullptr, &fixed,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_set_decorated(win, settings_.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(win, settings_.closable ? TRUE : FALSE);
    const WindowIcon& icon = context_.default_window_icon;
    if (icon.rgba && icon.size == static_cast<std::size_t>(icon.width * icon.height * 4)) {
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                              icon.height, icon.width * 4, nullptr, nullptr));
        gtk_window_set_icon(win, pixbuf.get());
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&MainWindow::on_destroy), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&MainWindow::on_web_process_terminated), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&MainWindow::on_context_menu), nullptr);

    ops_ = std::make_unique<FrameworkOps>(*this);
    if (settings_.file_drop) drop_target_ = std::make_unique<DropTarget>(*this);

    webkit_web_view_load_uri(view_, app_url(settings_.url).c_str());
    if (settings_.visible) {
        gtk_widget_show_all(window_);
        if (settings_.focus) gtk_window_present(win);
    }
    return true;
}

// What the page put in its local storage reaches the disk only as the
// engine's network process ends, once the window's view, content manager,
// context and data manager are let go and the loop runs on. The loop ends
// when the engine's processes have, or after a few seconds, so that a hung
// engine never keeps a closed window's process alive.
void MainWindow::let_engine_end() {
    content_manager_.reset();
    web_context_.reset();
    data_manager_.reset();
    engine_deadline_ = g_get_monotonic_time() + kEngineEndLimit.count();
    engine_check_ = g_timeout_add(kEngineCheckMs, &MainWindow::on_engine_check, this);
}

gboolean MainWindow::on_engine_check(gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    const bool ended = running_engine_helpers().empty();
    if (!ended && g_get_monotonic_time() < self->engine_deadline_) return G_SOURCE_CONTINUE;
    if (!ended) {
        std::fprintf(stderr, "the web engine did not end within %lld s of the window closing\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kEngineEndLimit).count()));
        std::fflush(stderr);
    }
    self->engine_check_ = 0;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

void MainWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    AssetResponse resolved =
        resolve_asset_request(*self->context_.assets, kAppOrigin, webkit_uri_scheme_request_get_uri(request));
    resolved.headers.emplace_back("Content-Security-Policy", self->policy_);
    auto* body = new std::string(resolved.body);
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(resolved.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(resolved.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : resolved.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void MainWindow::install_bridge(const nlohmann::json& config) {
    std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> script(
        webkit_user_script_new(bridge_script(config).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
        &webkit_user_script_unref);
    webkit_user_content_manager_remove_all_scripts(content_manager_.get());
    webkit_user_content_manager_add_script(content_manager_.get(), script.get());
}

std::shared_ptr<Responder> MainWindow::make_responder(WebKitScriptMessageReply* reply,
                                                      std::shared_ptr<std::uint64_t> job) {
    // Held until the answer is delivered on the main loop; an answer that
    // comes after the loop has ended is never delivered (run_on_main_loop).
    //
    // The answer goes back as the text of an error message, which the bridge
    // reads as the answer: this process then makes no JavaScript value and
    // keeps no JavaScript context of the engine's past the message's own
    // handler. With WebKitGTK 2.50.6 the window's process died in the
    // engine's teardown of the context a reply was made in (a damaged string
    // in its VM), and aborted in the engine's allocator when replies were
    // made in a context of the window's own.
    struct Pending {
        WebKitScriptMessageReply* reply;
    };
    auto pending = std::make_shared<Pending>(Pending{webkit_script_message_reply_ref(reply)});
    std::weak_ptr<bool> alive = alive_;
    return std::make_shared<Responder>([this, pending, alive, job](bool ok, std::string payload) {
        run_on_main_loop([this, pending, alive, job, ok, payload = std::move(payload)]() mutable {
            const bool open = [&] {
                auto a = alive.lock();
                return a && *a;
            }();
            // A job's result is kept until its screen is left; a job whose page
            // is gone sends its answer to the next page only through the store.
            const KeptJobs::Finish finish =
                open && *job != 0 && kept_ ? kept_->finished(*job, ok, payload) : KeptJobs::Finish{true, false};
            if (open && finish.to_page) {
                std::string text;
                text.reserve(payload.size() + 32);
                text += ok ? "{\"ok\":true,\"payload\":" : "{\"ok\":false,\"payload\":";
                if (ok) {
                    text += payload;
                } else {
                    tavrin::append_json_string(text, payload);
                }
                text += '}';
                tavrin::secure_wipe(payload);
                payload = std::string();  // the reply's text is held once, not twice, until it is sent
                // Sent as text and parsed by the page: a structured reply loses the
                // order of object keys on its way to the web process.
                webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
                tavrin::secure_wipe(text);
            }
            tavrin::secure_wipe(payload);
            if (open && finish.tell) emit(kKeptJobsEvent, nullptr);
            webkit_script_message_reply_unref(pending->reply);
        });
    });
}

gboolean MainWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    if (!*self->alive_) return FALSE;  // the window is closing
    auto job = std::make_shared<std::uint64_t>(0);
    auto responder = self->make_responder(reply, job);
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    {
        // The call may hold a password: its text and tree are wiped once read,
        // and the arguments move out of the tree rather than being copied.
        GCharPtr text(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
        nlohmann::json parsed;
        bool read = false;
        try {
            if (auto tree = tavrin::parse_secret_json(text ? text.get() : "")) parsed = std::move(*tree);
            cmd = parsed.at("cmd").get<std::string>();
            if (auto it = parsed.find("args"); it != parsed.end()) args = std::move(*it);
            read = true;
        } catch (const std::exception&) {
        }
        tavrin::secure_wipe_json(parsed);
        if (text) tavrin::secure_wipe(text.get(), std::strlen(text.get()));
        if (!read) {
            responder->reject("The call could not be read");
            return TRUE;
        }
    }
    if (self->kept_ && KeptJobs::is_job(cmd)) {
        const auto path = args.find("filePath");
        *job = self->kept_->started(cmd, path != args.end() && path->is_string() ? path->get<std::string>() : "");
    }
    self->dispatch(cmd, std::move(args), std::move(responder));
    return TRUE;
}

void MainWindow::dispatch(const std::string& cmd, nlohmann::json args, std::shared_ptr<Responder> responder) {
    // Nothing a handler throws may leave this GLib callback: the call is
    // rejected and the window goes on.
    const std::shared_ptr<Responder> held = responder;
    try {
        route(cmd, std::move(args), std::move(responder));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the call %s failed: %s\n", tavrin::debug_quoted(cmd).c_str(), e.what());
        if (!held->answered()) held->reject("The call " + cmd + " could not be carried out");
    } catch (...) {
        std::fprintf(stderr, "the call %s failed\n", tavrin::debug_quoted(cmd).c_str());
        if (!held->answered()) held->reject("The call " + cmd + " could not be carried out");
    }
}

void MainWindow::route(const std::string& cmd, nlohmann::json args, std::shared_ptr<Responder> responder) {
    const char* uri = webkit_web_view_get_uri(view_);
    const std::string page = uri ? uri : "";
    const CallSite site{settings_.label, settings_.label, is_app_url(page), page};
    if (is_plugin_key(cmd)) {
        if (auto refusal = check_plugin_call(*context_.grant, cmd, site)) return responder->reject(*refusal);
        return ops_->call(cmd, std::move(args), std::move(responder));
    }
    // The program's commands are only for the application's own page in "main".
    if (auto refusal = check_app_command(cmd, site)) return responder->reject(*refusal);
    if (!handler_) return responder->reject(command_not_found_text(cmd));
    handler_(cmd, std::move(args), std::move(responder));
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_app_url(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
        return FALSE;
    }
    // Everything else would leave the application (a dropped file, a link, a
    // redirect, a new window): it never loads here. Links the user clicks go
    // to the system's handler under the shell's target rule.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action) && !check_shell_open(uri)) {
        g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    // A new document has none of the old page's callbacks.
    if (event == WEBKIT_LOAD_STARTED) self->ops_->forget_listeners();
    if (event == WEBKIT_LOAD_FINISHED && self->options_.page_loaded) self->options_.page_loaded(*self);
}

// The program ends the web process itself only when the window closes; any
// other end leaves a blank window, so the page comes back, told why in its
// configuration. Jobs run here and go on; their answers wait in KeptJobs.
void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    if (!*self->alive_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
    std::fprintf(stderr, "the page's web process ended unexpectedly: %s\n",
                 memory ? "it exceeded its memory limit" : "it crashed");
    std::fflush(stderr);
    if (self->kept_) self->kept_->page_lost();
    self->ops_->forget_listeners();
    const PageRestarts::Decision decision = self->restarts_.on_page_ended(PageRestarts::Clock::now());
    if (decision == PageRestarts::Decision::GiveUp) return self->give_up_page();
    self->reload_page(decision == PageRestarts::Decision::LastReload, memory ? "memory" : "crash");
}

// The page again, told in its configuration that it replaces one that ended.
void MainWindow::reload_page(bool final, const char* reason) {
    nlohmann::json config = page_config_;
    config["pageRestart"] = {{"final", final}, {"reason", reason}};
    install_bridge(config);
    webkit_web_view_load_uri(view_, app_url(settings_.url).c_str());
}

// The page ended too often to be reloaded on its own: the window says so
// itself, as no page is left to say it, and reloads it once the dialog is
// answered in any way. The results kept meanwhile wait for that page.
void MainWindow::give_up_page() {
    std::fprintf(stderr, "the page is not reloaded again: it ended %zu times within %lld minutes\n",
                 PageRestarts::kMaxReloads + 1,
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::minutes>(PageRestarts::kSpan).count()));
    std::fflush(stderr);
    const GiveUpTexts& texts = give_up_texts();
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", texts.title);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.detail);
    gtk_dialog_add_button(GTK_DIALOG(dialog), texts.reload, GTK_RESPONSE_ACCEPT);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    g_signal_connect(dialog, "response", G_CALLBACK(&MainWindow::on_give_up_response), this);
    gtk_widget_show(dialog);
}

void MainWindow::on_give_up_response(GtkDialog* dialog, gint, gpointer self_ptr) {
    auto* self = static_cast<MainWindow*>(self_ptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Escape and the dialog's close button reload too: a window without its
    // page could show no result again.
    if (!*self->alive_) return;
    self->reload_page(true, "crash");
}

}  // namespace

int run_main_window(const AppContext& context, CommandHandler handler, const WindowOptions& options,
                    std::shared_ptr<KeptJobs> kept) {
    if (context.config.windows.empty() || !context.assets || !context.grant) {
        std::fprintf(stderr, "the application context holds no window to open\n");
        return kWindowStartFailed;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "running the application failed: cannot open the display\n");
        return kWindowStartFailed;
    }
    {
        MainWindow window(context, std::move(handler), options, std::move(kept));
        if (!window.create()) {
            std::fprintf(stderr, "running the application failed: the web view could not be created\n");
            return kWindowStartFailed;
        }
        window.run();
    }
    return 0;
}

}  // namespace corvalen::gui
