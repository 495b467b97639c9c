#include "util/signal_cleanup.hpp"

#include <limits.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

namespace tavrin {
namespace {

// A fixed table, so the handler reads it without allocating or locking.
constexpr int kSlots = 128;
constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
enum : int { kFree = 0, kFilling = 1, kFile = 2, kFolder = 3 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX]{};  // initialised, so the table is zeros in .bss with no start-up code
};

Slot g_slots[kSlots];
// Paths being made now, and whether a clean-up has begun (see MakingListedPath).
std::atomic<int> g_making{0};
std::atomic<bool> g_stopping{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
struct sigaction g_previous[kSignals.size()];
std::once_flag g_installed;

// Async-signal-safe, unlike the std::this_thread sleeps.
void pause_a_millisecond() {
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
}

void remove_listed(int sig) {
    g_stopping.store(true);
    // Paths being made on other threads are made first, so they go too. A
    // bound, should such a thread itself wait on one this signal stopped.
    for (int waits = 0; g_making.load() > 0 && waits < 2000; ++waits) pause_a_millisecond();
    for (auto& slot : g_slots)
        if (slot.state.load(std::memory_order_acquire) == kFile) ::unlink(slot.path);
    // Nested folders go over a few rounds, the innermost first.
    for (int round = 0; round < 8; ++round)
        for (auto& slot : g_slots)
            if (slot.state.load(std::memory_order_acquire) == kFolder) ::rmdir(slot.path);
    bool ends_process = true;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] != sig) continue;
        ::sigaction(sig, &g_previous[i], nullptr);
        ends_process = !(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_DFL;
    }
    // An earlier handler of someone else's may let the process go on.
    if (!ends_process) g_stopping.store(false);
    // Delivered again once this handler returns, under the earlier disposition.
    ::raise(sig);
}

void install_handlers() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0) continue;
        if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = remove_listed;
        sigemptyset(&sa.sa_mask);
        for (int s : kSignals) sigaddset(&sa.sa_mask, s);
        sa.sa_flags = SA_RESTART;
        ::sigaction(kSignals[i], &sa, nullptr);
    }
}

}  // namespace

RemoveOnSignal::RemoveOnSignal(const std::filesystem::path& path, bool folder) {
    const std::string& text = path.native();
    if (text.empty() || text.size() >= PATH_MAX) return;
    std::call_once(g_installed, install_handlers);
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(g_slots[i].path, text.c_str(), text.size() + 1);
        g_slots[i].state.store(folder ? kFolder : kFile, std::memory_order_release);
        slot_ = i;
        return;
    }
}

MakingListedPath::MakingListedPath() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : kSignals) sigaddset(&held, s);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    g_making.fetch_add(1);
    while (g_stopping.load()) {
        // The process is being ended on another thread; nothing more is made.
        g_making.fetch_sub(1);
        pause_a_millisecond();
        g_making.fetch_add(1);
    }
}

MakingListedPath::~MakingListedPath() {
    g_making.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

RemoveOnSignal& RemoveOnSignal::operator=(RemoveOnSignal&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

void RemoveOnSignal::release() {
    if (slot_ < 0) return;
    // A signal's clean-up under way on another thread may be removing this
    // path too, and a removal here that raced it (a folder whose files it
    // took first) can have stopped halfway: the path stays listed for it
    // until the process ends or the clean-up lets it go on.
    while (g_stopping.load()) pause_a_millisecond();
    g_slots[slot_].state.store(kFree, std::memory_order_release);
    slot_ = -1;
}

}  // namespace tavrin
