// Test host: the program's window with its real command table, started the
// way the program starts it, plus switches that only tests may use.
//
//   corvalen-window-test [--automation] [--api-base URL] [--ca-file PEM]
//                        [--versions-url URL] [--clipboard-clear-ms N]
//                        [--console-to-stdout] [--script FILE [--close-after-script]]
//                        [--busy-workers N] [--fail-context] [--fake-commands]
//                        [--hold-jobs FILE] [--script-each-load]
//
// With no option it behaves as the program's window.
//   --automation          lets WebKitWebDriver drive the window (it passes this)
//   --api-base, --ca-file the service the native commands use and the CA they
//                         trust, as corvalen-ipc takes them; the page's own
//                         fetches to the service and to --versions-url trust
//                         that CA too
//   --versions-url        the page's address of the versions document, and so
//                         the one other origin its policy lets it connect to
//   --clipboard-clear-ms  how long a copy stays on the clipboard (the page's
//                         countdown follows)
//   --console-to-stdout   the page's console lines on standard output
//   --script FILE         runs FILE (the body of an async function) in the page
//                         once it has loaded and prints "SCRIPT-RESULT JSON" or
//                         "SCRIPT-ERROR TEXT"; --close-after-script then closes
//                         the window
//   --busy-workers N      blocks N worker threads for good before the window opens
//   --fail-context        the application context fails while it is built
//   --fake-commands       adds echo, echo_from_thread, drop_on_thread and
//                         answer_after_close (answered from another thread once
//                         the window has closed and its loop has ended)
//   --script-each-load    runs the --script in every document the window loads,
//                         not only the first (a reload after the web process ended)
//   --hold-jobs FILE      holds every encryption and decryption call until FILE
//                         exists, then runs it as usual

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/commands/clipboard_commands.hpp"
#include "gui/commands/service_endpoint.hpp"
#include "gui/desktop_app.hpp"
#include "gui/runtime/kept_jobs.hpp"
#include "gui/runtime/task_pool.hpp"
#include "gui/shell/glib_util.hpp"
#include "gui/shell/permissions.hpp"
#include "util/no_core_dumps.hpp"
#include "util/signal_cleanup.hpp"

namespace {

using namespace corvalen::gui;

// The engine's objects may be touched on the main thread only. These
// definitions stand in front of the engine's own for the window's code
// (this executable holds it) and say so when that rule is broken.
const pid_t g_main_thread = ::getpid();

void check_main_thread(const char* function) {
    if (::gettid() != g_main_thread) {
        std::fprintf(stderr, "window test: %s called off the main thread\n", function);
        std::fflush(stderr);
    }
}

template <class F>
F engine_function(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply, const char* message) {
    static const auto real = engine_function<void (*)(WebKitScriptMessageReply*, const char*)>(
        "webkit_script_message_reply_return_error_message");
    check_main_thread("webkit_script_message_reply_return_error_message");
    real(reply, message);
}

void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
    static const auto real = engine_function<void (*)(WebKitScriptMessageReply*)>("webkit_script_message_reply_unref");
    check_main_thread("webkit_script_message_reply_unref");
    real(reply);
}

}  // extern "C"

namespace {

constexpr int kUsage = 2;

struct Switches {
    bool automation = false;
    std::optional<std::string> api_base, ca_file, versions_url, script, hold_jobs;
    std::optional<long long> clipboard_clear_ms;
    std::optional<std::pair<int, int>> window_size;
    bool console_to_stdout = false;
    bool close_after_script = false;
    bool script_each_load = false;
    int busy_workers = 0;
    bool fail_context = false;
    bool fake_commands = false;
};

[[noreturn]] void usage(const std::string& message) {
    std::fprintf(stderr, "corvalen-window-test: %s\n", message.c_str());
    std::fprintf(stderr,
                 "usage: corvalen-window-test [--automation] [--api-base URL] [--ca-file PEM] [--versions-url URL]\n"
                 "         [--clipboard-clear-ms N] [--console-to-stdout] [--script FILE [--close-after-script]]\n"
                 "         [--busy-workers N] [--fail-context] [--fake-commands] [--hold-jobs FILE]\n"
                 "         [--script-each-load] [--window-size WIDTHxHEIGHT]\n");
    std::exit(kUsage);
}

long long whole_number(const std::string& name, const std::string& text) {
    std::size_t used = 0;
    long long value = -1;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value < 0) usage(name + " needs a whole number, got \"" + text + "\"");
    return value;
}

Switches read_switches(int argc, char** argv) {
    Switches s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--automation") {
            s.automation = true;
        } else if (a == "--api-base") {
            s.api_base = value();
        } else if (a == "--ca-file") {
            s.ca_file = value();
        } else if (a == "--versions-url") {
            s.versions_url = value();
        } else if (a == "--clipboard-clear-ms") {
            s.clipboard_clear_ms = whole_number(a, value());
        } else if (a == "--console-to-stdout") {
            s.console_to_stdout = true;
        } else if (a == "--script") {
            s.script = value();
        } else if (a == "--close-after-script") {
            s.close_after_script = true;
        } else if (a == "--script-each-load") {
            s.script_each_load = true;
        } else if (a == "--busy-workers") {
            s.busy_workers = static_cast<int>(whole_number(a, value()));
        } else if (a == "--fail-context") {
            s.fail_context = true;
        } else if (a == "--fake-commands") {
            s.fake_commands = true;
        } else if (a == "--window-size") {
            // A smaller window than the program's, as on a small screen.
            const std::string text = value();
            const auto x = text.find('x');
            if (x == std::string::npos) usage("--window-size needs WIDTHxHEIGHT, got \"" + text + "\"");
            s.window_size = {static_cast<int>(whole_number(a, text.substr(0, x))),
                             static_cast<int>(whole_number(a, text.substr(x + 1)))};
        } else if (a == "--hold-jobs") {
            s.hold_jobs = value();
        } else {
            usage("unknown argument \"" + a + "\"");
        }
    }
    if (s.ca_file && !s.api_base && !s.versions_url) usage("--ca-file needs --api-base or --versions-url");
    if (s.close_after_script && !s.script) usage("--close-after-script needs --script");
    if (s.script_each_load && !s.script) usage("--script-each-load needs --script");
    return s;
}

// One host the page may reach over HTTPS with the certificate its server
// showed, once that certificate was verified against the test CA.
struct TrustedHost {
    std::string host;
    GObjectPtr<GTlsCertificate> certificate;
};

void use_database(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection,
                  gpointer database) {
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
        g_tls_connection_set_database(G_TLS_CONNECTION(connection), G_TLS_DATABASE(database));
    }
}

// WebKit's network process keeps the system's trust store; the one way in is
// to allow a given certificate for a host. So the server is asked for its
// certificate here, over a connection that trusts the CA file alone and checks
// the host name, and only a certificate that passed is allowed.
std::expected<TrustedHost, std::string> verified_host(const std::string& url, GTlsDatabase* database) {
    GError* error = nullptr;
    std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error), &g_uri_unref);
    if (!uri) {
        std::string text = error ? error->message : "unreadable";
        g_clear_error(&error);
        return std::unexpected(url + ": " + text);
    }
    if (std::string(g_uri_get_scheme(uri.get())) != "https") return std::unexpected(url + ": not an https address");
    const std::string host = g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "";
    const int port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : 443;

    GObjectPtr<GSocketClient> client(g_socket_client_new());
    g_socket_client_set_tls(client.get(), TRUE);
    g_socket_client_set_timeout(client.get(), 20);
    g_signal_connect(client.get(), "event", G_CALLBACK(&use_database), database);
    GObjectPtr<GSocketConnection> connection(
        g_socket_client_connect_to_host(client.get(), host.c_str(), static_cast<guint16>(port), nullptr, &error));
    if (!connection) {
        std::string text = error ? error->message : "cannot connect";
        g_clear_error(&error);
        return std::unexpected(url + ": " + text);
    }
    GIOStream* tls = g_tcp_wrapper_connection_get_base_io_stream(G_TCP_WRAPPER_CONNECTION(connection.get()));
    GTlsCertificate* peer = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls));
    if (!peer) return std::unexpected(url + ": the server showed no certificate");
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    return TrustedHost{host, GObjectPtr<GTlsCertificate>(G_TLS_CERTIFICATE(g_object_ref(peer)))};
}

std::vector<TrustedHost> trusted_hosts(const Switches& s) {
    std::vector<TrustedHost> out;
    if (!s.ca_file) return out;
    GError* error = nullptr;
    GObjectPtr<GTlsDatabase> database(g_tls_file_database_new(s.ca_file->c_str(), &error));
    if (!database) {
        std::fprintf(stderr, "corvalen-window-test: cannot read %s: %s\n", s.ca_file->c_str(),
                     error ? error->message : "unknown error");
        std::exit(kUsage);
    }
    for (const auto& url : {s.api_base, s.versions_url}) {
        if (!url) continue;
        auto host = verified_host(*url, database.get());
        if (!host) {
            std::fprintf(stderr, "corvalen-window-test: %s\n", host.error().c_str());
            std::exit(kUsage);
        }
        out.push_back(std::move(*host));
    }
    return out;
}

// The window's one view, handed to every automation session that asks.
struct Automation {
    WebKitWebView* view = nullptr;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer state) {
    return static_cast<Automation*>(state)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer state) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "corvalen-window-test");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), state);
}

// A page's window.close(), or WebDriver closing the window, closes it as the
// user would.
void on_view_close(WebKitWebView* view, gpointer) {
    std::fputs("window test: the view asked to close\n", stderr);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
}

// A lost WebDriver session says only "invalid session id"; these lines in
// the test's log tell which side ended.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    std::fprintf(stderr, "window test: the page's web process %s\n", why);
}

void run_script(WindowHost& host, const std::string& path, bool close_after) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::printf("SCRIPT-ERROR cannot read %s\n", path.c_str());
        std::fflush(stdout);
        return;
    }
    // Stringified in the page: a structured result reaches this process with
    // its object keys in no set order.
    const std::string body = "return JSON.stringify(await (async () => {\n" +
                             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) +
                             "\n})());";
    GtkWindow* to_close = close_after ? host.window() : nullptr;
    webkit_web_view_call_async_javascript_function(
        host.view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer window_to_close) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) {
                GCharPtr json(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
                std::printf("SCRIPT-RESULT %s\n", json ? json.get() : "null");
                g_object_unref(value);
            } else {
                std::printf("SCRIPT-ERROR %s\n", error ? error->message : "unknown");
                g_clear_error(&error);
            }
            std::fflush(stdout);
            if (window_to_close) gtk_window_close(GTK_WINDOW(window_to_close));
        },
        to_close);
}

// answer_after_close: its responders, answered from a thread of their own
// once the window's loop has ended, as a job that outlives the window is.
struct LateAnswers {
    std::mutex mutex;
    std::condition_variable changed;
    bool window_closed = false;
    int running = 0;
};
LateAnswers g_late;

void answer_after_close(std::shared_ptr<Responder> r) {
    {
        std::lock_guard lock(g_late.mutex);
        ++g_late.running;
    }
    std::thread([r = std::move(r)]() mutable {
        std::unique_lock lock(g_late.mutex);
        g_late.changed.wait(lock, [] { return g_late.window_closed; });
        lock.unlock();
        r->resolve("late");
        r.reset();
        std::fputs("window test: a late answer was handed over\n", stderr);
        std::fflush(stderr);
        lock.lock();
        --g_late.running;
        g_late.changed.notify_all();
    }).detach();
}

// Once the window has closed: lets the late answers go and waits for them.
void release_late_answers() {
    std::unique_lock lock(g_late.mutex);
    g_late.window_closed = true;
    g_late.changed.notify_all();
    g_late.changed.wait_for(lock, std::chrono::seconds(20), [] { return g_late.running == 0; });
}

CommandHandler with_fake_commands(CommandHandler real) {
    return [real = std::move(real)](const std::string& name, nlohmann::json args, std::shared_ptr<Responder> r) {
        if (name == "echo") {
            r->resolve(std::move(args));
        } else if (name == "echo_from_thread") {
            // Answered from another thread, as the worker pool does.
            std::thread([args = std::move(args), r = std::move(r)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                r->resolve(std::move(args));
            }).detach();
        } else if (name == "answer_after_close") {
            answer_after_close(std::move(r));
        } else if (name == "drop_on_thread") {
            // Never answered: the responder is released on another thread.
            std::thread([r = std::move(r)]() mutable { r.reset(); }).detach();
        } else {
            real(name, std::move(args), std::move(r));
        }
    };
}

// A job call waits on a thread of its own until `release` exists, then goes to
// the real handler on the main thread.
CommandHandler holding_jobs(CommandHandler real, std::string release) {
    return [real = std::move(real), release = std::move(release)](const std::string& name, nlohmann::json args,
                                                                  std::shared_ptr<Responder> r) {
        if (!KeptJobs::is_job(name)) return real(name, std::move(args), std::move(r));
        std::thread([real, release, name, args = std::move(args), r = std::move(r)]() mutable {
            while (::access(release.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            run_on_main_loop([real, name, args = std::move(args), r = std::move(r)]() mutable {
                real(name, std::move(args), std::move(r));
            });
        }).detach();
    };
}

}  // namespace

int main(int argc, char** argv) {
    // Started as the program starts its window.
    tavrin::handle_stop_signals();
    (void)tavrin::forbid_core_dumps();
    const Switches s = read_switches(argc, argv);
    if (s.api_base) set_service_endpoint_override({*s.api_base, s.ca_file});
    // Lives as long as the process: the window's callbacks point into these.
    static const std::vector<TrustedHost> hosts = trusted_hosts(s);
    static Automation automation;

    DesktopOptions options;
    if (s.fail_context) {
        options.make_context = []() -> AppContext { throw std::runtime_error("context creation failure requested"); };
    }
    if (s.window_size && !s.fail_context) {
        options.make_context = [size = *s.window_size] {
            AppContext context = generated_context();
            context.config.windows.front().width = size.first;
            context.config.windows.front().height = size.second;
            return context;
        };
    }
    if (s.fake_commands) {
        options.wrap_handler = &with_fake_commands;
        options.after_window = &release_late_answers;
    }
    if (s.hold_jobs) {
        options.wrap_handler = [release = *s.hold_jobs, fake = s.fake_commands](CommandHandler real) {
            return holding_jobs(fake ? with_fake_commands(std::move(real)) : std::move(real), release);
        };
    }
    if (s.busy_workers > 0) {
        options.before_window = [count = s.busy_workers](const AppHandle&) {
            for (int i = 0; i < count; ++i) {
                // Blocked for good, like a command waiting on something that
                // never comes; the exit must not wait for them.
                worker_pool().post([] {
                    std::promise<void> never;
                    never.get_future().wait();
                });
            }
        };
    }

    if (s.versions_url) options.window.page_config["versionsUrl"] = *s.versions_url;
    if (s.clipboard_clear_ms) set_clipboard_clear_delay(std::chrono::milliseconds(*s.clipboard_clear_ms));
    options.window.prepare_context = [automate = s.automation](WebKitWebContext* context) {
        for (const auto& h : hosts) {
            webkit_web_context_allow_tls_certificate_for_host(context, h.certificate.get(), h.host.c_str());
        }
        if (automate) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), &automation);
        }
    };
    options.window.make_view = [automate = s.automation, console = s.console_to_stdout](const WebViewParts& parts) {
        if (console) g_object_set(parts.settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", parts.context, "user-content-manager", parts.content_manager,
            "settings", parts.settings, "is-controlled-by-automation", automate ? TRUE : FALSE, nullptr));
        g_signal_connect(view, "close", G_CALLBACK(&on_view_close), nullptr);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), nullptr);
        automation.view = view;
        return view;
    };
    if (s.script) {
        options.window.page_loaded = [path = *s.script, close = s.close_after_script, each = s.script_each_load,
                                      started = std::make_shared<bool>(false)](WindowHost& host) {
            if (*started && !each) return;
            *started = true;
            run_script(host, path, close);
        };
    }
    run_desktop_app(options);
}
