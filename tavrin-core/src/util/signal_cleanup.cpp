#include "util/signal_cleanup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace tavrin {
namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct StopList {
    std::recursive_mutex mutex;
    std::list<fs::path> paths;
    std::list<std::function<void()>> undo;
    // Whether the clean-up is started, and the stop signals it takes.
    bool watching = false;
    sigset_t caught{};
};

StopList& stop_list() {
    // Never destroyed: a listed path may still go away during exit.
    static StopList* const list = new StopList;
    return *list;
}

// The handler's one act is to pass the signal's number on through this
// pipe; the clean-up thread reads it, only under the list's lock, so a
// thread holding the lock sees a signal that no clean-up has taken.
int g_signal_pipe[2] = {-1, -1};

void pass_on(int sig) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(sig);
    (void)!::write(g_signal_pipe[1], &number, 1);
    errno = saved;
}

// Under the list's lock, which is never given back.
[[noreturn]] void end_with(int sig) {
    for (auto& action : stop_list().undo) {
        try {
            action();
        } catch (...) {
            // The paths go all the same.
        }
    }
    remove_listed_paths();
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(sig, &by_default, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    // Held for this thread until it is let in here; every stop signal's
    // default action then ends the process.
    ::raise(sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::_exit(128 + sig);
}

// Under the list's lock: the signal passed on and not yet taken, or 0.
int take_passed_signal() {
    unsigned char number = 0;
    return ::read(g_signal_pipe[0], &number, 1) == 1 ? number : 0;
}

void wait_for_stop_signals() {
    for (;;) {
        pollfd ready{g_signal_pipe[0], POLLIN, 0};
        if (::poll(&ready, 1, -1) <= 0) continue;  // a stop and continue of the process ends the wait early
        StopListLock lock;
        if (const int sig = take_passed_signal(); sig != 0) end_with(sig);
    }
}

// A child made by fork() has no clean-up thread: it takes the stop signals
// as any program does. They are held back across the fork, so one sent to
// the child at once meets the default action, not the handler.
thread_local sigset_t t_mask_before_fork;

void hold_stop_signals_for_fork() { ::pthread_sigmask(SIG_BLOCK, &stop_list().caught, &t_mask_before_fork); }

void release_stop_signals_after_fork() { ::pthread_sigmask(SIG_SETMASK, &t_mask_before_fork, nullptr); }

void default_stop_signals_in_child() {
    StopList& list = stop_list();
    list.watching = false;
    for (int sig : kStopSignals)
        if (sigismember(&list.caught, sig)) ::signal(sig, SIG_DFL);
    release_stop_signals_after_fork();
}

}  // namespace

void handle_stop_signals() {
    static std::once_flag started;
    std::call_once(started, [] {
        if (::pipe2(g_signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) return;
        // The clean-up thread takes no signal itself: the stop signals run
        // the handler on another thread, the job-control ones reach the
        // thread they were meant for.
        sigset_t all, mask;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &mask);
        bool watching = false;
        try {
            std::thread(wait_for_stop_signals).detach();
            watching = true;
        } catch (...) {
        }
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        if (!watching) return;
        StopListLock lock;
        StopList& list = stop_list();
        sigemptyset(&list.caught);
        for (int sig : kStopSignals) {
            struct sigaction now {};
            if (::sigaction(sig, nullptr, &now) != 0) continue;
            if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
            struct sigaction sa {};
            sa.sa_handler = pass_on;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_RESTART;
            if (::sigaction(sig, &sa, nullptr) == 0) sigaddset(&list.caught, sig);
        }
        list.watching = true;
        ::pthread_atfork(hold_stop_signals_for_fork, release_stop_signals_after_fork, default_stop_signals_in_child);
    });
}

StopListLock::StopListLock() : lock_(stop_list().mutex) {}

ListedPath::ListedPath(ListedPath&& other) noexcept : entry_(other.entry_), listed_(other.listed_) {
    other.listed_ = false;
}

ListedPath& ListedPath::operator=(ListedPath&& other) noexcept {
    if (this != &other) {
        unlist();
        entry_ = other.entry_;
        listed_ = other.listed_;
        other.listed_ = false;
    }
    return *this;
}

void ListedPath::list(const fs::path& path) {
    StopListLock lock;
    auto& paths = stop_list().paths;
    auto entry = paths.insert(paths.end(), path);
    if (listed_) paths.erase(entry_);
    entry_ = entry;
    listed_ = true;
}

void ListedPath::remove() {
    if (!listed_) return;
    StopListLock lock;
    std::error_code ignored;
    fs::remove_all(*entry_, ignored);
    stop_list().paths.erase(entry_);
    listed_ = false;
}

void ListedPath::unlist() {
    if (!listed_) return;
    StopListLock lock;
    stop_list().paths.erase(entry_);
    listed_ = false;
}

OnStop::OnStop(std::function<void()> action) {
    StopListLock lock;
    auto& undo = stop_list().undo;
    entry_ = undo.insert(undo.end(), std::move(action));
}

OnStop::~OnStop() {
    StopListLock lock;
    stop_list().undo.erase(entry_);
}

void remove_listed_paths() {
    StopListLock lock;
    for (const auto& path : stop_list().paths) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

void end_now_if_stop_signalled() {
    StopListLock lock;
    if (!stop_list().watching) return;
    if (const int sig = take_passed_signal(); sig != 0) end_with(sig);
}

}  // namespace tavrin
