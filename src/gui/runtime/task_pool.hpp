#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace corvalen::gui {

// A pool of detached threads running posted tasks. Threads are started on
// demand up to `max_threads`; with `idle_timeout` set, a thread idle that long
// ends, so the pool shrinks again. Nothing ever joins the threads: the process
// may end while tasks are still blocked in them. `on_idle`, when set, runs on
// the thread that finished the last running task while none is queued.
class TaskPool {
public:
    using Task = std::function<void()>;

    TaskPool(std::string name, std::size_t max_threads,
             std::chrono::milliseconds idle_timeout = std::chrono::milliseconds::zero(),
             std::function<void()> on_idle = {});
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues the task; false when no thread could be started for it and none
    // is running to take it.
    bool post(Task task);

    std::size_t max_threads() const;
    std::size_t thread_count() const;

private:
    struct Shared;
    static void worker_loop(const std::shared_ptr<Shared>& shared);
    std::shared_ptr<Shared> shared_;
};

// One worker per logical processor: the asynchronous commands.
TaskPool& worker_pool();
// The commands that call the online service. Each call ends by its
// deadline; the pool is apart from the workers so that slow service replies
// never delay local file work, and large enough that a few stuck calls do not
// hold up the others. Once a burst of calls is answered, the memory their
// replies took goes back to the system.
TaskPool& network_pool();
// Elastic pool for blocking work (file metadata and reads, name resolution,
// waiting on other programs), so workers are not held up by it.
TaskPool& blocking_pool();

// Runs `fn` on the blocking pool and waits for its result. Exceptions of `fn`
// reach the caller.
template <class F>
auto run_blocking(F fn) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    auto future = task->get_future();
    if (!blocking_pool().post([task] { (*task)(); })) (*task)();
    return future.get();
}

}  // namespace corvalen::gui
