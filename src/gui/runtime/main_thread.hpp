#pragma once

#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_set>

using GMainContext = struct _GMainContext;
using GSource = struct _GSource;

namespace corvalen::gui {

inline constexpr const char* kMainThreadError = "Main thread communication error";

// Hands closures from worker threads to the thread that runs a GLib main
// context. A posted closure either runs there or is dropped (when the loop
// has ended); a waiting worker learns of the drop instead of hanging.
class MainThread {
public:
    // `context` null means the default main context.
    explicit MainThread(GMainContext* context = nullptr);
    ~MainThread();
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    // Posts `run` to the main loop without waiting. `dropped` runs instead
    // (on whichever thread drops it) when the closure will never run. Returns
    // false, after calling `dropped`, when the hand-over is already closed.
    bool post(std::function<void()> run, std::function<void()> dropped);

    // Runs `fn` on the main thread and waits, with no time limit, for its
    // result. Called on the main thread itself, it runs `fn` at once.
    template <class F>
    auto call(F fn) -> std::expected<std::invoke_result_t<F>, std::string>;

    // After this no closure runs: pending ones are dropped, later posts fail.
    // Called when the main loop has ended.
    void close();
    bool is_main_thread() const;

private:
    struct Pending;
    static int run_pending(void* data);
    static void drop_pending(void* data);

    GMainContext* context_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::unordered_set<GSource*> sources_;
};

template <class F>
auto MainThread::call(F fn) -> std::expected<std::invoke_result_t<F>, std::string> {
    using T = std::invoke_result_t<F>;
    if (is_main_thread()) {
        if constexpr (std::is_void_v<T>) {
            fn();
            return {};
        } else {
            return fn();
        }
    }
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto run = [promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    };
    // Dropping breaks the promise; the waiting worker sees that below.
    auto dropped = [promise]() mutable { promise.reset(); };
    post(std::move(run), std::move(dropped));
    promise.reset();
    try {
        if constexpr (std::is_void_v<T>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    } catch (const std::future_error&) {
        return std::unexpected(std::string(kMainThreadError));
    }
}

}  // namespace corvalen::gui
