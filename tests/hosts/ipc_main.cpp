// Test host: runs the desktop application's command dispatcher under a real
// GLib main loop, without a window, and prints one line per call:
//   {"ok":true,"value":VALUE}  or  {"ok":false,"error":TEXT}
//
//   corvalen-ipc [--api-base URL] [--ca-file PEM] [--clipboard-clear-ms N] [--linger-after-answer MS]
//                COMMAND [JSON-ARGS]
//   corvalen-ipc [--api-base URL] [--ca-file PEM] [--clipboard-clear-ms N] [--linger-after-answer MS]
//                --script FILE
//
// --clipboard-clear-ms sets how long a copy stays on the clipboard.
// --linger-after-answer MS holds each thread other than the main one for MS
// once it has handed over an answer, as a loaded system may leave it
// unscheduled right then: whatever it had still to wipe stays meanwhile.
//
// A script holds one "COMMAND JSON-ARGS" per line; blank lines and lines
// starting with "#" are skipped. Lines are read as they are needed, so a
// script on a pipe can be written while earlier answers come back. A line starting with "& " starts its call
// without waiting for the answer, so later lines run while it is pending.
// Answers still pending when the loop ends are printed as they arrive (for a
// few seconds at most).

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "gui/commands/clipboard_commands.hpp"
#include "gui/commands/service_endpoint.hpp"
#include "gui/dispatch/dispatch.hpp"
#include "gui/runtime/allocator.hpp"
#include "gui/runtime/kv_store.hpp"
#include "gui/runtime/main_thread.hpp"
#include "gui/runtime/task_pool.hpp"
#include "util/app_id.hpp"
#include "util/no_core_dumps.hpp"
#include "util/secret_json.hpp"
#include "util/secure_buffer.hpp"
#include "util/signal_cleanup.hpp"

namespace {

using corvalen::gui::AppHandle;
using corvalen::gui::CommandArgs;
using corvalen::gui::Responder;

constexpr int kUsage = 2;

// A script line may hold a password: the host keeps no copy of it once read.
struct Line {
    std::string command;
    std::string args_text;
    bool background = false;
    Line() = default;
    Line(std::string c, std::string a, bool b) : command(std::move(c)), args_text(std::move(a)), background(b) {}
    Line(Line&&) noexcept = default;
    Line& operator=(Line&&) noexcept = default;
    ~Line() { tavrin::secure_wipe(args_text); }
};

// Output and the count of calls still unanswered, shared with the threads
// that answer.
struct Printer {
    std::mutex mutex;
    std::condition_variable changed;
    int outstanding = 0;

    void print(const std::string& line) {
        std::lock_guard lock(mutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

std::string ok_line(std::string_view json_text) {
    std::string line;
    line.reserve(json_text.size() + 24);
    line += "{\"ok\":true,\"value\":";
    line += json_text;
    line += '}';
    return line;
}

std::string error_line(const std::string& text) {
    return std::string("{\"ok\":false,\"error\":") +
           nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

struct Host {
    GMainLoop* loop = nullptr;
    AppHandle* app = nullptr;
    Printer* printer = nullptr;
    std::deque<Line> lines;
    std::istream* script = nullptr;
    std::shared_ptr<std::atomic<bool>> waiting_for_foreground = std::make_shared<std::atomic<bool>>(false);
    bool loop_ended = false;
    std::chrono::milliseconds linger{0};
};

void run_next(Host& host);
bool parse_script_line(std::string_view raw, Line& out);

// Tops up the queue from the script, one line at a time.
bool read_script_line(Host& host) {
    if (host.script == nullptr) return false;
    std::string raw;
    raw.reserve(1 << 16);  // one block for any line: a grown string would leave copies behind
    while (std::getline(*host.script, raw)) {
        Line line;
        bool parsed = parse_script_line(raw, line);
        tavrin::secure_wipe(raw);
        if (parsed) {
            host.lines.push_back(std::move(line));
            return true;
        }
    }
    host.script = nullptr;
    return false;
}

gboolean resume(gpointer data) {
    run_next(*static_cast<Host*>(data));
    return G_SOURCE_REMOVE;
}

bool run_test_command(Host& host, const std::string& name, const nlohmann::json& args,
                      const std::shared_ptr<Responder>& reply);

void start_call(Host& host, const Line& line) {
    Printer* printer = host.printer;
    Host* hostp = &host;
    bool foreground = !line.background;
    {
        std::lock_guard lock(printer->mutex);
        ++printer->outstanding;
    }
    auto reply = std::make_shared<Responder>([printer, hostp, foreground](bool ok, std::string payload) {
        std::string text = ok ? ok_line(payload) : error_line(payload);
        tavrin::secure_wipe(payload);  // held once while the line is printed
        printer->print(text);
        tavrin::secure_wipe(text);
        {
            std::lock_guard lock(printer->mutex);
            --printer->outstanding;
        }
        printer->changed.notify_all();
        // The next script line starts on the main loop once this one is answered.
        if (foreground) g_idle_add(resume, hostp);
        if (hostp->linger.count() > 0 && !hostp->app->main_thread().is_main_thread())
            std::this_thread::sleep_for(hostp->linger);
    });

    auto read = tavrin::parse_secret_json(line.args_text);
    if (!read) {
        reply->reject("corvalen-ipc: arguments are not JSON: " + line.args_text);
        return;
    }
    nlohmann::json parsed = std::move(*read);
    if (run_test_command(host, line.command, parsed, reply)) return;
    if (!corvalen::gui::dispatch_app_command(*host.app, line.command, CommandArgs::from_json(std::move(parsed)), reply))
        reply->reject(corvalen::gui::command_not_found(line.command));
}

void run_next(Host& host) {
    while (!host.lines.empty() || read_script_line(host)) {
        if (host.loop_ended) return;
        Line line = std::move(host.lines.front());
        host.lines.pop_front();
        start_call(host, line);
        if (!line.background) return;  // resumed by its answer
    }
    g_main_loop_quit(host.loop);
}

// Commands for tests of the runtime itself; never part of the program's table.
bool run_test_command(Host& host, const std::string& name, const nlohmann::json& args,
                      const std::shared_ptr<Responder>& reply) {
    auto ms = [&](const char* key) { return std::chrono::milliseconds(args.value(key, 0)); };
    if (name == "test_sleep_worker") {
        // Blocks a worker thread; the main loop must stay free meanwhile.
        auto delay = ms("ms");
        corvalen::gui::worker_pool().post([reply, delay] {
            std::this_thread::sleep_for(delay);
            reply->resolve("slept");
        });
        return true;
    }
    if (name == "test_sleep_main") {
        // Blocks the main thread, as a long synchronous command would.
        std::this_thread::sleep_for(ms("ms"));
        reply->resolve("slept");
        return true;
    }
    if (name == "test_handover") {
        // A worker hands a closure to the main thread and waits for it.
        AppHandle app = *host.app;
        auto delay = ms("delayMs");
        corvalen::gui::worker_pool().post([reply, app, delay] {
            std::this_thread::sleep_for(delay);
            auto answer = app.main_thread().call([&app] { return app.main_thread().is_main_thread(); });
            if (answer) {
                reply->resolve(*answer ? "ran on the main thread" : "ran elsewhere");
            } else {
                reply->reject(answer.error());
            }
        });
        return true;
    }
    if (name == "test_service_endpoint") {
        // Where a service client built now would go, and whom it would trust.
        const auto& endpoint = tavrin::api::default_service_endpoint();
        nlohmann::ordered_json out;
        out["authBase"] = endpoint.auth_base;
        out["caFile"] = endpoint.transport.ca_file;
        out["override"] = corvalen::gui::service_endpoint_override().has_value();
        reply->resolve(out);
        return true;
    }
    if (name == "test_wait_background") {
        // Answers once every call started before it is answered, so a
        // script can run calls at once and still see all their answers.
        Printer* printer = host.printer;
        auto limit = std::chrono::seconds(args.value("seconds", 600));
        std::thread([printer, reply, limit] {
            std::unique_lock lock(printer->mutex);
            bool done = printer->changed.wait_for(lock, limit, [&] { return printer->outstanding == 1; });
            lock.unlock();
            if (done) {
                reply->resolve("all answered");
            } else {
                reply->reject("calls still unanswered");
            }
        }).detach();
        return true;
    }
    if (name == "test_end_loop") {
        // What closing the window does: the loop ends, hand-overs are closed.
        // With afterMs the main thread is busy that long first, so hand-overs
        // posted meanwhile are still pending when the loop ends.
        std::this_thread::sleep_for(ms("afterMs"));
        host.loop_ended = true;
        reply->resolve(nullptr);
        host.app->main_thread().close();
        g_main_loop_quit(host.loop);
        return true;
    }
    return false;
}

bool parse_script_line(std::string_view s, Line& out) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    std::size_t start = s.find_first_not_of(" \t");
    if (start == std::string_view::npos || s[start] == '#') return false;
    s.remove_prefix(start);
    if (s.starts_with("& ")) {
        out.background = true;
        s.remove_prefix(2);
    }
    std::size_t space = s.find(' ');
    out.command = std::string(s.substr(0, space));
    std::string_view args = space == std::string_view::npos ? std::string_view() : s.substr(space + 1);
    out.args_text = std::string(args.find_first_not_of(" \t") == std::string_view::npos ? "{}" : args);
    return true;
}

int usage(const char* message) {
    std::fprintf(stderr, "corvalen-ipc: %s\n", message);
    std::fprintf(
        stderr,
        "usage: corvalen-ipc [--api-base URL] [--ca-file PEM] [--clipboard-clear-ms N] [--linger-after-answer MS]\n"
        "                    COMMAND [JSON-ARGS]\n"
        "       corvalen-ipc [--api-base URL] [--ca-file PEM] [--clipboard-clear-ms N] [--linger-after-answer MS]\n"
        "                    --script FILE\n");
    return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
    // The commands run under the program's own start-up conditions.
    tavrin::handle_stop_signals();
    (void)tavrin::forbid_core_dumps();
    corvalen::gui::configure_allocator();
    std::optional<std::string> api_base, ca_file, script, clear_ms, linger_ms;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::optional<std::string>& slot) {
            if (i + 1 >= argc) return false;
            slot = argv[++i];
            return true;
        };
        if (a == "--api-base") {
            if (!value(api_base)) return usage("--api-base needs a URL");
        } else if (a == "--ca-file") {
            if (!value(ca_file)) return usage("--ca-file needs a file");
        } else if (a == "--script") {
            if (!value(script)) return usage("--script needs a file");
        } else if (a == "--clipboard-clear-ms") {
            if (!value(clear_ms)) return usage("--clipboard-clear-ms needs a whole number");
        } else if (a == "--linger-after-answer") {
            if (!value(linger_ms)) return usage("--linger-after-answer needs a whole number");
        } else {
            rest.push_back(a);
        }
    }
    if (ca_file && !api_base) return usage("--ca-file needs --api-base");
    if (api_base) corvalen::gui::set_service_endpoint_override({*api_base, ca_file});
    auto whole_ms = [](const std::string& text) -> std::optional<std::chrono::milliseconds> {
        std::size_t used = 0;
        long long ms = -1;
        try {
            ms = std::stoll(text, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != text.size() || ms < 0) return std::nullopt;
        return std::chrono::milliseconds(ms);
    };
    if (clear_ms) {
        auto ms = whole_ms(*clear_ms);
        if (!ms) return usage("--clipboard-clear-ms needs a whole number");
        corvalen::gui::set_clipboard_clear_delay(*ms);
    }

    Host host;
    if (linger_ms) {
        auto ms = whole_ms(*linger_ms);
        if (!ms) return usage("--linger-after-answer needs a whole number");
        host.linger = *ms;
    }
    std::ifstream in;
    if (script) {
        if (!rest.empty()) return usage("--script takes no command");
        // Unbuffered: a stream's buffer would keep the text of earlier lines.
        in.rdbuf()->pubsetbuf(nullptr, 0);
        in.open(*script);
        if (!in) return usage("cannot read the script");
        host.script = &in;
    } else {
        if (rest.empty() || rest.size() > 2) return usage("expected COMMAND [JSON-ARGS]");
        host.lines.push_back(Line{rest[0], rest.size() == 2 ? rest[1] : "{}", false});
    }

    auto stores =
        std::make_shared<corvalen::gui::KvStoreService>(corvalen::gui::config_folder_for(tavrin::kApplicationId));
    auto main_thread = std::make_shared<corvalen::gui::MainThread>();
    AppHandle app(stores, main_thread);
    Printer printer;
    host.app = &app;
    host.printer = &printer;
    host.loop = g_main_loop_new(nullptr, FALSE);

    g_idle_add(resume, &host);
    g_main_loop_run(host.loop);
    host.loop_ended = true;
    main_thread->close();

    // Calls answered from workers after the loop ended still print.
    {
        std::unique_lock lock(printer.mutex);
        printer.changed.wait_for(lock, std::chrono::seconds(5), [&] { return printer.outstanding == 0; });
    }
    stores->save_all();
    std::fflush(stdout);
    _exit(0);
}
