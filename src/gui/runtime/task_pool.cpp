/*
 * Runs posted closures on detached threads, which own a reference-counted state block together
 * with the pool object and so can outlive it. A post queues its task and starts a thread only when
 * the idle ones cannot cover the queue; each worker then takes tasks from the front and runs them
 * outside the mutex. The queue and the thread counters change only under that mutex. The
 * process-wide pools at the end differ in thread limit, idle timeout and idle hook.
 */
#include "gui/runtime/task_pool.hpp"

#include <pthread.h>

#include "gui/runtime/allocator.hpp"
#include "util/processors.hpp"

#include <algorithm>
#include <thread>

namespace corvalen::gui {

struct TaskPool::Shared {
    std::string name;
    std::size_t max_threads;
    std::chrono::milliseconds idle_timeout;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t running = 0;
    std::function<void()> on_idle;
    bool stopping = false;
};

TaskPool::TaskPool(std::string name, std::size_t max_threads, std::chrono::milliseconds idle_timeout,
                   std::function<void()> on_idle)
    : shared_(std::make_shared<Shared>()) {
    shared_->name = std::move(name);
    // With a limit of zero, post() would accept tasks that no thread ever takes.
    shared_->max_threads = std::max<std::size_t>(1, max_threads);
    shared_->idle_timeout = idle_timeout;
    shared_->on_idle = std::move(on_idle);
}

TaskPool::~TaskPool() {
    // Threads hold the shared state and end on their own once idle; tasks
    // still queued are dropped.
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->queue.clear();
    shared_->wake.notify_all();
}

std::size_t TaskPool::max_threads() const { return shared_->max_threads; }

std::size_t TaskPool::thread_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->threads;
}

bool TaskPool::post(Task task) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) return false;
    shared_->queue.push_back(std::move(task));
    // A notified thread still counts as idle until it has the mutex again, so idle is compared
    // with the queue length: with one idle thread and two tasks queued, a second thread starts.
    if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
        shared_->wake.notify_one();
        return true;
    }
    // Counted before unlocking, so that concurrent posts cannot together exceed max_threads.
    ++shared_->threads;
    lock.unlock();
    try {
        std::thread(&TaskPool::worker_loop, shared_).detach();
    } catch (const std::system_error&) {
        lock.lock();
        --shared_->threads;
        if (shared_->threads == 0) {
            // Nobody will ever take it.
            shared_->queue.pop_back();
            return false;
        }
        shared_->wake.notify_one();
    }
    return true;
}

void TaskPool::worker_loop(const std::shared_ptr<Shared>& shared) {
    {
        // Linux refuses thread names longer than 15 characters.
        std::string thread_name = shared->name.substr(0, 15);
        pthread_setname_np(pthread_self(), thread_name.c_str());
    }
    std::unique_lock lock(shared->mutex);
    for (;;) {
        while (shared->queue.empty() && !shared->stopping) {
            ++shared->idle;
            bool woken = true;
            if (shared->idle_timeout.count() > 0) {
                // On timeout this returns the predicate's value, so a task queued right at the
                // deadline is still taken.
                woken = shared->wake.wait_for(lock, shared->idle_timeout,
                                              [&] { return !shared->queue.empty() || shared->stopping; });
            } else {
                shared->wake.wait(lock, [&] { return !shared->queue.empty() || shared->stopping; });
            }
            --shared->idle;
            if (!woken) {
                --shared->threads;
                return;
            }
        }
        if (shared->stopping) {
            --shared->threads;
            return;
        }
        Task task = std::move(shared->queue.front());
        shared->queue.pop_front();
        ++shared->running;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task answers its own failures; nothing may end the worker.
        }
        // Destroys the captures before relocking, since their destructors may call post(), and
        // before on_idle runs, so that their memory is already released.
        task = nullptr;
        lock.lock();
        if (--shared->running == 0 && shared->queue.empty() && shared->on_idle) {
            lock.unlock();
            shared->on_idle();
            lock.lock();
        }
    }
}

TaskPool& worker_pool() {
    // Never destroyed: the process ends with _exit while tasks may still run.
    // One per processor the process may use, as the chunk ring and Argon2id count them.
    static TaskPool* pool = new TaskPool("corvalen-worker", tavrin::usable_processors());
    return *pool;
}

TaskPool& network_pool() {
    static TaskPool* pool = new TaskPool("corvalen-net", 32, std::chrono::seconds(10), &return_free_memory);
    return *pool;
}

TaskPool& blocking_pool() {
    static TaskPool* pool = new TaskPool("corvalen-block", 512, std::chrono::seconds(10));
    return *pool;
}

}  // namespace corvalen::gui
