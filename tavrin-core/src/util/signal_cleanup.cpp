#include "util/signal_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "util/text_escape.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

constexpr std::array<int, 4> kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

enum EntryState : int { kFree = 0, kFilling = 1, kReady = 2 };

}  // namespace

// A listed path, in the one table that both clean-ups read: the thread under
// the list's lock, the reduced one inside the handler, where nothing may
// lock or allocate. So an entry's path lies in the entry itself (a path the
// kernel took is shorter than PATH_MAX), filled before the entry is marked
// ready, and the table grows by blocks that are never given back.
struct StopEntry {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

namespace {

struct EntryBlock {
    StopEntry entries[16];
    std::atomic<EntryBlock*> next{nullptr};
};

// The terminal a stop puts back, armed while the prompt has changed its modes.
struct StopTerminal {
    std::atomic<bool> armed{false};
    int fd = -1;
    struct termios modes {};
};

struct StopList {
    std::recursive_mutex mutex;
    EntryBlock first;
    StopTerminal terminal;
    // Whether the clean-up is started, and the stop signals it takes.
    bool watching = false;
    sigset_t caught{};
};

StopList& stop_list() {
    // Never destroyed: a listed path may still go away during exit, and the
    // handler may read the table at any time.
    static StopList* const list = new StopList;
    return *list;
}

// Calls `act` with each ready entry. Safe inside the handler.
template <class Act>
void for_each_listed(Act&& act) {
    for (EntryBlock* block = &stop_list().first; block != nullptr; block = block->next.load(std::memory_order_acquire))
        for (auto& entry : block->entries)
            if (entry.state.load(std::memory_order_acquire) == kReady) act(entry);
}

// Under the list's lock.
StopEntry& take_entry(const fs::path& path) {
    EntryBlock* block = &stop_list().first;
    for (;;) {
        for (auto& entry : block->entries) {
            int expected = kFree;
            if (!entry.state.compare_exchange_strong(expected, kFilling)) continue;
            // A longer path was never made: kept as none, never cut short
            // to the name of something else.
            const std::string& text = path.native();
            const std::size_t n = text.size() < sizeof entry.path ? text.size() : 0;
            std::memcpy(entry.path, text.data(), n);
            entry.path[n] = 0;
            entry.state.store(kReady, std::memory_order_release);
            return entry;
        }
        EntryBlock* next = block->next.load(std::memory_order_acquire);
        if (next == nullptr) {
            next = new EntryBlock;
            block->next.store(next, std::memory_order_release);
        }
        block = next;
    }
}

void free_entry(StopEntry& entry) { entry.state.store(kFree, std::memory_order_release); }

// Where no clean-up thread could be started, the handler itself cleans up,
// doing only what is safe inside a handler.
std::atomic<bool> g_in_handler{false};

// Removes `name` in `dir` with all in it, by calls safe inside a handler;
// whether it is gone.
bool remove_tree_at(int dir, const char* name, int depth) {
    if (::unlinkat(dir, name, 0) == 0 || errno == ENOENT) return true;
    constexpr int kDepthLimit = 256;
    if ((errno != EISDIR && errno != EPERM) || depth > kDepthLimit) return false;
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // Listed again from the start after each pass that removed something:
    // a removal may move the listing's place. One that removes nothing ends.
    for (bool removed = true; removed;) {
        removed = false;
        ::lseek(fd, 0, SEEK_SET);
        alignas(struct dirent64) char buffer[512];
        for (ssize_t n; (n = ::getdents64(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* entry_name = entry->d_name;
                if (entry_name[0] == '.' && (entry_name[1] == 0 || (entry_name[1] == '.' && entry_name[2] == 0)))
                    continue;
                if (remove_tree_at(fd, entry_name, depth + 1)) removed = true;
            }
        }
    }
    ::close(fd);
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

void clean_up_in_handler(int sig) {
    // SIGTTOU is held while the handler runs, so putting the terminal back
    // never stops the process.
    const StopTerminal& terminal = stop_list().terminal;
    if (terminal.armed.load()) ::tcsetattr(terminal.fd, TCSANOW, &terminal.modes);
    for_each_listed([](const StopEntry& entry) { remove_tree_at(AT_FDCWD, entry.path, 0); });
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(sig, &by_default, nullptr);
    ::raise(sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::_exit(128 + sig);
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

bool lies_in(const std::string& file, const std::string& listed) {
    return file.starts_with(listed) && (file.size() == listed.size() || file[listed.size()] == '/' ||
                                        file.compare(listed.size(), 10, " (deleted)") == 0);
}

// Files still open in a listed path would outlive their removal there: FUSE
// and NFS rename a removed open file to a hidden name, and its folder then
// stays. Every descriptor on such a file is made one on /dev/null in place,
// so no other thread finds its number closed or taken.
void let_go_of_listed_files() {
    std::vector<std::string> listed;
    for_each_listed([&](const StopEntry& entry) {
        std::error_code ec;
        auto full = fs::weakly_canonical(entry.path, ec);
        if (!ec) listed.push_back(full.string());
    });
    if (listed.empty()) return;
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        int fd = -1;
        try {
            fd = std::stoi(it->path().filename().string());
        } catch (...) {
            continue;
        }
        if (fd == null) continue;
        std::error_code unreadable;
        const std::string file = fs::read_symlink(it->path(), unreadable).string();
        if (unreadable) continue;
        for (const auto& path : listed)
            if (lies_in(file, path)) {
                ::dup3(null, fd, O_CLOEXEC);
                break;
            }
    }
    ::close(null);
}

bool any_listed_path_left() {
    bool left = false;
    for_each_listed([&](const StopEntry& entry) {
        struct stat st {};
        if (::lstat(entry.path, &st) == 0) left = true;
    });
    return left;
}

// Puts the terminal back where the prompt changed it. SIGTTOU is held
// meanwhile, so that this never stops the process, even from the background.
void put_terminal_back() {
    const StopTerminal& terminal = stop_list().terminal;
    if (!terminal.armed.load()) return;
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
    ::tcsetattr(terminal.fd, TCSANOW, &terminal.modes);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Under the list's lock, which is never given back.
[[noreturn]] void end_with(int sig) {
    put_terminal_back();
    let_go_of_listed_files();
    remove_listed_paths();
    // A FUSE file system learns of a closed file a little later, and may
    // have hidden the file meanwhile; once it knows, the folder can go.
    using namespace std::chrono_literals;
    for (auto waited = 0ms; waited < 5000ms && any_listed_path_left(); waited += 20ms) {
        std::this_thread::sleep_for(20ms);
        remove_listed_paths();
    }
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
    g_in_handler = false;
}

// Takes the stop signals not ignored at the start.
void catch_stop_signals(void (*handler)(int), const sigset_t& held) {
    StopList& list = stop_list();
    sigemptyset(&list.caught);
    for (int sig : kStopSignals) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0) continue;
        if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = handler;
        sa.sa_mask = held;
        sa.sa_flags = SA_RESTART;
        if (::sigaction(sig, &sa, nullptr) == 0) sigaddset(&list.caught, sig);
    }
    ::pthread_atfork(hold_stop_signals_for_fork, release_stop_signals_after_fork, default_stop_signals_in_child);
}

}  // namespace

void handle_stop_signals() {
    static std::once_flag started;
    std::call_once(started, [] {
        bool watching = false;
        if (::pipe2(g_signal_pipe, O_NONBLOCK | O_CLOEXEC) == 0) {
            // The clean-up thread takes no signal itself: the stop signals
            // run the handler on another thread, the job-control ones reach
            // the thread they were meant for.
            sigset_t all, mask;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, &mask);
            try {
                std::thread(wait_for_stop_signals).detach();
                watching = true;
            } catch (...) {
                // At the process or thread limit.
            }
            ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        }
        StopListLock lock;
        sigset_t none;
        sigemptyset(&none);
        if (watching) {
            catch_stop_signals(pass_on, none);
            stop_list().watching = true;
            return;
        }
        g_in_handler = true;
        sigset_t held = none;
        for (int sig : kStopSignals) sigaddset(&held, sig);
        sigaddset(&held, SIGTTOU);
        catch_stop_signals(clean_up_in_handler, held);
    });
}

bool stop_cleanup_reduced() { return g_in_handler.load(); }

TerminalOnStop::TerminalOnStop(int fd, const struct termios& modes) {
    StopListLock lock;
    StopTerminal& terminal = stop_list().terminal;
    terminal.armed = false;
    terminal.fd = fd;
    terminal.modes = modes;
}

TerminalOnStop::~TerminalOnStop() { arm(false); }

void TerminalOnStop::arm(bool on) { stop_list().terminal.armed = on; }

StopListLock::StopListLock() : lock_(stop_list().mutex) {}

ListedPath::ListedPath(ListedPath&& other) noexcept : entry_(other.entry_) { other.entry_ = nullptr; }

ListedPath& ListedPath::operator=(ListedPath&& other) noexcept {
    if (this != &other) {
        unlist();
        entry_ = other.entry_;
        other.entry_ = nullptr;
    }
    return *this;
}

void ListedPath::list(const fs::path& path) {
    StopListLock lock;
    StopEntry& entry = take_entry(path);
    if (entry_ != nullptr) free_entry(*entry_);
    entry_ = &entry;
}

void ListedPath::remove() {
    if (entry_ == nullptr) return;
    StopListLock lock;
    // Once more after a failure (a passing error of the file system), then
    // said: the caller's work is done, and what stays is a run's leftover.
    const fs::path path = entry_->path;
    std::error_code failed;
    for (int attempt = 0; attempt < 2; ++attempt) {
        failed.clear();
        fs::remove_all(path, failed);
        if (!failed) break;
    }
    if (failed) {
        std::string shown;
        append_escaped(shown, path.native(), EscapeForm::Debug);
        std::fprintf(stderr, "Could not remove the temporary '%s': %s\n", shown.c_str(), failed.message().c_str());
        std::fflush(stderr);
    }
    free_entry(*entry_);
    entry_ = nullptr;
}

void ListedPath::unlist() {
    if (entry_ == nullptr) return;
    StopListLock lock;
    free_entry(*entry_);
    entry_ = nullptr;
}

void remove_listed_paths() {
    StopListLock lock;
    for_each_listed([](const StopEntry& entry) {
        std::error_code ignored;
        fs::remove_all(entry.path, ignored);
    });
}

void end_now_if_stop_signalled() {
    StopListLock lock;
    if (!stop_list().watching) return;
    if (const int sig = take_passed_signal(); sig != 0) end_with(sig);
}

}  // namespace tavrin
