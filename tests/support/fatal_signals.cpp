// Linked into every test executable: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT the process writes one line naming the signal and a backtrace to
// standard error, then ends by that signal at once, also when a library put a
// handler of its own in front of this one that passes the signal on (the web
// engine does so for SIGSEGV and SIGBUS). Installed before main.

#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace corvalen::test {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Written out before any signal comes: the handler only copies.
char g_program[64] = "test";
std::atomic<bool> g_reported{false};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

void append(char* line, std::size_t& used, std::size_t size, const char* text) {
    while (*text && used + 1 < size) line[used++] = *text++;
}

void write_report(int sig) {
    char line[160];
    std::size_t used = 0;
    append(line, used, sizeof line, g_program);
    append(line, used, sizeof line, ": fatal signal ");
    append(line, used, sizeof line, signal_name(sig));
    char number[8] = " (00)\n";
    number[2] = static_cast<char>('0' + sig / 10 % 10);
    number[3] = static_cast<char>('0' + sig % 10);
    append(line, used, sizeof line, number);
    (void)!::write(STDERR_FILENO, line, used);
    void* frames[48];
    const int depth = ::backtrace(frames, 48);
    ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

// Runs whether the kernel called it or a handler installed later that passes
// the signal on. It never returns: a return would let that handler raise the
// signal again (or go back to the faulting instruction) and call it anew, so
// the default action is put back and the signal delivered here.
void on_fatal_signal(int sig) {
    const int saved = errno;
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    ::sigaction(sig, &by_default, nullptr);
    if (!g_reported.exchange(true)) write_report(sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    errno = saved;
    ::_exit(128 + sig);  // not reached: the default action of each of these ends the process
}

// Before main, so that every test executable has it without a line of its own.
[[gnu::constructor]] void report_fatal_signals() {
    const char* name = program_invocation_short_name;
    std::size_t n = 0;
    for (; name && name[n] && n + 1 < sizeof g_program; ++n) g_program[n] = name[n];
    g_program[n] = '\0';
    // The first call loads what backtrace needs (libgcc's unwinder), which a
    // signal handler could not do safely.
    void* frame[1];
    (void)::backtrace(frame, 1);
    for (int sig : kFatalSignals) {
        struct sigaction now {};
        ::sigaction(sig, nullptr, &now);
        // A sanitizer's runtime installs its handler before any constructor
        // runs; its own report is the better one and ends the process too.
        if ((now.sa_flags & SA_SIGINFO) || (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)) continue;
        struct sigaction sa {};
        sa.sa_handler = &on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        for (int other : kFatalSignals) sigaddset(&sa.sa_mask, other);
        sa.sa_flags = SA_ONSTACK;
        ::sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

}  // namespace corvalen::test
