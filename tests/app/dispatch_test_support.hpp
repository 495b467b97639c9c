/*
 * Runs an application command against a store in a temporary directory and turns its asynchronous
 * reply into a plain value. A call hands the dispatcher a responder that fills a shared answer and
 * fulfils a promise, then blocks on that promise for up to ten seconds. One harness keeps the same
 * store and handle for its whole life, so its calls build on each other's state.
 */
#pragma once

// Shared helpers of the dispatch tests: a throw-away application handle and a
// call that waits for its one answer.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "gui/dispatch/dispatch.hpp"
#include "gui/runtime/kv_store.hpp"
#include "gui/runtime/main_thread.hpp"

namespace corvalen::gui::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("corvalen-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal instead of throwing, which in a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Answer {
    bool handled = false;
    bool answered = false;
    bool ok = false;
    nlohmann::ordered_json payload;
    std::thread::id thread;
    int deliveries = 0;

    std::string error() const { return payload.is_string() ? payload.get<std::string>() : payload.dump(); }
};

class Harness {
public:
    Harness()
        : stores_(std::make_shared<KvStoreService>(dir_.path())),
          main_(std::make_shared<MainThread>()),
          app_(stores_, main_) {}

    const AppHandle& app() const { return app_; }

    Answer call(const std::string& name, CommandArgs args) {
        struct Shared {
            std::promise<void> done;
            Answer answer;
        };
        // Shared with the responder, so that a reply arriving after the wait has timed out still
        // writes to live memory.
        auto shared = std::make_shared<Shared>();
        auto reply = std::make_shared<Responder>([shared](bool ok, std::string payload) {
            shared->answer.deliveries++;
            // Only the first delivery is recorded, as a second set_value on the promise would
            // throw; later ones just raise the count.
            if (shared->answer.answered) return;
            shared->answer.answered = true;
            shared->answer.ok = ok;
            shared->answer.payload = ok ? nlohmann::ordered_json::parse(payload) : nlohmann::ordered_json(payload);
            shared->answer.thread = std::this_thread::get_id();
            shared->done.set_value();
        });
        bool handled = dispatch_app_command(app_, name, std::move(args), reply);
        reply.reset();
        if (!handled) return Answer{};
        auto status = shared->done.get_future().wait_for(std::chrono::seconds(10));
        Answer a = shared->answer;
        a.handled = true;
        if (status != std::future_status::ready) a.answered = false;
        return a;
    }

    Answer call(const std::string& name, const std::string& json_args) {
        return call(name, CommandArgs::from_json(nlohmann::json::parse(json_args)));
    }

private:
    // Declared before the store that is built on its path: members are destroyed in reverse order,
    // so the directory is removed last.
    TempDir dir_;
    std::shared_ptr<KvStoreService> stores_;
    std::shared_ptr<MainThread> main_;
    AppHandle app_;
};

}  // namespace corvalen::gui::testing
