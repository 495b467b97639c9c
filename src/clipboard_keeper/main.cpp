// The clipboard keeper: serves a copy through the desktop's clipboard tool
// until a deadline, and lets the tool go so that no paste is left waiting.
//
//   corvalen-vault-clipboard DEADLINE ENDING PROGRAM [ARGUMENT...]
//
// DEADLINE is a time on the monotonic clock in nanoseconds: the one clock of
// the copy, whose deadline the keeper alone holds, also once the window that
// started it is gone. The tool gets the keeper's standard input (the text)
// and ends the keeper's life when it ends by itself (another program took the
// clipboard): the keeper then ends as the tool did. At the deadline, or when
// asked to end (SIGTERM, SIGINT, SIGHUP), it lets the tool go by ENDING
// (ending.hpp) and ends with status 0.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "clipboard_keeper/ending.hpp"
#include "clipboard_keeper/x_selection.hpp"

extern char** environ;

namespace corvalen::clipboard {
namespace {

constexpr int kUsage = 2;
constexpr int kFailure = 1;
// A tool that has lost the selection answers what was asked of it and ends;
// past this it is asked to end, and a second later killed.
constexpr std::int64_t kLettingGoMs = 5000;
constexpr std::int64_t kAskedMs = 1000;

pid_t g_tool = -1;

std::int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

[[noreturn]] void display_lost() {
    // The tool loses the same display and ends; it is not left behind.
    if (g_tool > 0) {
        ::kill(g_tool, SIGTERM);
        ::kill(g_tool, SIGCONT);
    }
    _exit(kFailure);
}

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&set, sig);
    return set;
}

std::optional<pid_t> spawn_tool(char** argv) {
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) return std::nullopt;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults = handled_signals();
    sigaddset(&defaults, SIGPIPE);
    int rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    const bool have_actions = rc == 0 && posix_spawn_file_actions_init(&actions) == 0;
    if (have_actions) rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    if (have_actions && rc == 0) rc = posix_spawn(&pid, argv[0], &actions, &attr, argv, environ);
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0 || !have_actions) return std::nullopt;
    return pid;
}

// Ends the keeper as the tool ended.
[[noreturn]] void end_as(int status) {
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    const int sig = WTERMSIG(status);
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    _exit(kFailure);
}

// The tool's status once it has ended, or nullopt while it runs.
std::optional<int> reap_tool() {
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(g_tool, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == g_tool) return status;
    if (done < 0) return 0;  // nothing left to wait for
    return std::nullopt;
}

// Reads what the signals' descriptor holds; true when asked to end.
bool read_signals(int sfd) {
    bool asked = false;
    signalfd_siginfo info{};
    while (::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (info.ssi_signo != SIGCHLD) asked = true;
    return asked;
}

// Waits up to `ms` for the tool to end; true when it has.
bool tool_ends_within(int sfd, std::int64_t ms) {
    const std::int64_t deadline = now_ns() + ms * 1000000;
    for (;;) {
        if (reap_tool()) return true;
        const std::int64_t left = (deadline - now_ns()) / 1000000;
        if (left <= 0) return false;
        pollfd pfd{sfd, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left) + 1);
        (void)read_signals(sfd);
    }
}

[[noreturn]] void let_go(int sfd, XSelection* selection, Ending ending) {
    bool given_up = false;
    switch (ending) {
        case Ending::ReleaseSelection:
            given_up = selection && selection->release() != Release::Unknown;
            break;
        case Ending::Signal:
            break;
    }
    if (!given_up || !tool_ends_within(sfd, kLettingGoMs)) {
        ::kill(g_tool, SIGTERM);
        if (!tool_ends_within(sfd, kAskedMs)) {
            ::kill(g_tool, SIGKILL);
            (void)tool_ends_within(sfd, kAskedMs);
        }
    }
    _exit(0);
}

int run(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: corvalen-vault-clipboard DEADLINE ENDING PROGRAM [ARGUMENT...]\n", stderr);
        return kUsage;
    }
    const std::string_view deadline_text = argv[1];
    std::int64_t deadline = 0;
    const auto parsed = std::from_chars(deadline_text.data(), deadline_text.data() + deadline_text.size(), deadline);
    const std::optional<Ending> ending = ending_named(argv[2]);
    if (parsed.ec != std::errc() || parsed.ptr != deadline_text.data() + deadline_text.size() || !ending ||
        argv[3][0] != '/') {
        std::fputs("corvalen-vault-clipboard: bad arguments\n", stderr);
        return kUsage;
    }

    const sigset_t handled = handled_signals();
    if (::sigprocmask(SIG_BLOCK, &handled, nullptr) != 0) return kFailure;
    const int sfd = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sfd < 0) return kFailure;

    std::unique_ptr<XSelection> selection;
    if (*ending == Ending::ReleaseSelection) {
        selection = XSelection::open(display_lost);
        if (selection) selection->note_previous_owner();
    }

    const std::optional<pid_t> tool = spawn_tool(argv + 3);
    if (!tool) return kFailure;
    g_tool = *tool;
    // The text is the tool's to read; the keeper holds no end of its pipe.
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, STDIN_FILENO);
        ::close(null_fd);
    }

    const std::int64_t started = now_ns();
    for (;;) {
        if (const auto status = reap_tool()) end_as(*status);
        const std::int64_t now = now_ns();
        if (now >= deadline) let_go(sfd, selection.get(), *ending);
        std::int64_t wait_ms = (deadline - now + 999999) / 1000000;
        // Until the tool's window is seen with the selection, it is looked
        // for often, then less so (a tool that never takes it is ended by
        // signal).
        if (selection && !selection->find_tool_owner())
            wait_ms = std::min<std::int64_t>(wait_ms, now - started < 5000000000 ? 10 : 100);
        pollfd pfd{sfd, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(std::min<std::int64_t>(wait_ms, 60000)));
        if (read_signals(sfd)) let_go(sfd, selection.get(), *ending);
    }
}

}  // namespace
}  // namespace corvalen::clipboard

int main(int argc, char** argv) { return corvalen::clipboard::run(argc, argv); }
