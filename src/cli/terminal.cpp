#include "cli/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <optional>

#include "util/signal_cleanup.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace corvalen::cli {
namespace {

// Ctrl-Z, and a change of modes or a read from the background: each stops
// the process, so the prompt puts the terminal back first.
constexpr std::array<int, 3> kJobSignals = {SIGTSTP, SIGTTOU, SIGTTIN};

// The job-control signal that ended a wait, or 0.
volatile std::sig_atomic_t g_job_signal = 0;

void note_job_signal(int sig) { g_job_signal = sig; }

sigset_t signal_set(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    return set;
}

// Runs `call` with `sig` unblocked on this thread, so that it is delivered
// (to the prompt's handler, or by its default action) meanwhile.
template <class Call>
auto with_unblocked(int sig, Call&& call) {
    const sigset_t one = signal_set({sig});
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    auto result = call();
    const int saved = errno;
    ::pthread_sigmask(SIG_BLOCK, &one, nullptr);
    errno = saved;
    return result;
}

// Reading byte by byte in non-canonical mode: the terminal's line editor
// keeps at most 4095 bytes of a line and drops the rest without a word, so
// the line is edited here instead, as that editor would.
//
// The job-control signals are blocked on this thread while the prompt
// lasts and let in only where they may come: a wait for input (Ctrl-Z) and
// the read or change of modes that the background refuses. There the
// prompt's handler ends the call, and the prompt puts the terminal back,
// stops as the signal would, and takes the terminal again once continued.
class HiddenInput {
public:
    explicit HiddenInput(int fd) : fd_(fd) {}
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

    bool start() {
        if (tcgetattr(fd_, &saved_) != 0) return false;
        quiet_ = saved_;
        quiet_.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
        quiet_.c_cc[VMIN] = 1;
        quiet_.c_cc[VTIME] = 0;
        const sigset_t job = signal_set({SIGTSTP, SIGTTOU, SIGTTIN});
        ::pthread_sigmask(SIG_BLOCK, &job, &mask_before_);
        for (std::size_t i = 0; i < kJobSignals.size(); ++i) {
            ::sigaction(kJobSignals[i], nullptr, &previous_[i]);
            // One ignored (by a shell without job control, say) stays so.
            caught_[i] = (previous_[i].sa_flags & SA_SIGINFO) || previous_[i].sa_handler != SIG_IGN;
            if (caught_[i]) catch_signal(kJobSignals[i]);
        }
        // A stop signal's clean-up puts the terminal back before the end.
        restore_on_stop_.emplace(fd_, saved_);
        started_ = true;
        return take_terminal();
    }

    ~HiddenInput() {
        if (!started_) return;
        {
            tavrin::StopListLock lock;
            if (applied_) put_back();
            set_applied(false);
        }
        restore_on_stop_.reset();
        for (std::size_t i = 0; i < kJobSignals.size(); ++i) ::sigaction(kJobSignals[i], &previous_[i], nullptr);
        ::pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
    }

    // The next byte typed: 1, 0 at the end of input, -1 on failure.
    ssize_t next(unsigned char& c) {
        auto& ahead = ahead_.str();
        if (ahead_taken_ < ahead.size()) {
            c = static_cast<unsigned char>(ahead[ahead_taken_++]);
            return 1;
        }
        tavrin::secure_wipe(ahead.data(), ahead.size());
        ahead.clear();
        ahead_taken_ = 0;
        for (;;) {
            pollfd input{fd_, POLLIN, 0};
            int ready = ::ppoll(&input, 1, nullptr, &mask_before_);
            if (ready < 0 && errno != EINTR) return -1;
            if (ready > 0) {
                ssize_t n = with_unblocked(SIGTTIN, [&] { return ::read(fd_, &c, 1); });
                if (n >= 0) return n;
                if (errno != EINTR && errno != EAGAIN) return -1;
            }
            if (const int sig = g_job_signal; sig != 0) {
                stop_as(sig);
                if (!take_terminal()) return -1;
            }
        }
    }

    // The terminal's own editing keys, as set before the prompt; those of
    // the extended set only where the terminal has them on.
    bool is_key(unsigned char c, int which) const {
        const bool extended = which == VWERASE || which == VLNEXT || which == VREPRINT;
        if (extended && (saved_.c_lflag & IEXTEN) == 0) return false;
        return saved_.c_cc[which] != _POSIX_VDISABLE && c == saved_.c_cc[which];
    }

private:
    void catch_signal(int sig) {
        struct sigaction sa {};
        sa.sa_handler = note_job_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: the call it ends comes back to the prompt
        ::sigaction(sig, &sa, nullptr);
    }

    bool caught(int sig) const {
        for (std::size_t i = 0; i < kJobSignals.size(); ++i)
            if (kJobSignals[i] == sig) return caught_[i];
        return false;
    }

    // Under the stop list's lock. SIGTTOU is held back meanwhile, so that
    // putting the terminal back never stops the process, even from the
    // background.
    void put_back() {
        const sigset_t ttou = signal_set({SIGTTOU});
        sigset_t before;
        ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
        tcsetattr(fd_, TCSANOW, &saved_);
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

    // Echo off, input unedited. From the background the terminal refuses
    // (SIGTTOU): the prompt stops and tries again once continued. Input
    // typed ahead, echoed where the user saw it, is dropped.
    bool take_terminal() {
        for (;;) {
            int sig = 0;
            {
                tavrin::StopListLock lock;
                // A stop signal that came while the process was stopped ends
                // it now, before anything can stop it again.
                tavrin::end_now_if_stop_signalled();
                g_job_signal = 0;
                int rc = with_unblocked(SIGTTOU, [&] { return tcsetattr(fd_, TCSAFLUSH, &quiet_); });
                if (rc == 0) {
                    set_applied(true);
                    return true;
                }
                if (errno != EINTR) return false;
                sig = g_job_signal;
            }
            if (sig != 0) stop_as(sig);
        }
    }

    void set_applied(bool on) {
        applied_ = on;
        restore_on_stop_->arm(on);
    }

    // Puts the terminal back and stops the process as `sig` would have.
    void stop_as(int sig) {
        tavrin::StopListLock lock;
        g_job_signal = 0;
        if (applied_) {
            // What was typed before the stop stays the prompt's: the shell
            // would read it once the terminal is back in its modes.
            unsigned char byte = 0;
            while (::read(fd_, &byte, 1) == 1) ahead_.str().push_back(static_cast<char>(byte));
            tavrin::secure_wipe(&byte, 1);
            put_back();
        }
        set_applied(false);
        // The lock is held until the process is continued, so no clean-up
        // starts halfway; a stop signal sent with the continue comes next.
        tavrin::end_now_if_stop_signalled();
        if (!caught(sig)) return;
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        sigemptyset(&by_default.sa_mask);
        ::sigaction(sig, &by_default, nullptr);
        // The rest of the process group had it from the terminal or the kernel.
        ::raise(sig);
        with_unblocked(sig, [] { return 0; });
        catch_signal(sig);
    }

    int fd_;
    bool started_ = false;
    struct termios saved_ {};
    struct termios quiet_ {};
    // Whether the prompt's modes are set; under the stop list's lock.
    bool applied_ = false;
    sigset_t mask_before_{};
    struct sigaction previous_[kJobSignals.size()]{};
    bool caught_[kJobSignals.size()] = {};
    std::optional<tavrin::TerminalOnStop> restore_on_stop_;
    // Typed before a stop and not yet taken.
    tavrin::SecretString ahead_;
    std::size_t ahead_taken_ = 0;
};

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Takes the last character (all its UTF-8 bytes) off the line.
void erase_character(tavrin::SecretString::String& line) {
    while (!line.empty() && is_continuation(line.back())) line.pop_back();
    if (!line.empty()) line.pop_back();
}

// Takes the last word and the blanks after it off the line.
void erase_word(tavrin::SecretString::String& line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    while (!line.empty() && line.back() != ' ' && line.back() != '\t') line.pop_back();
}

}  // namespace

std::optional<tavrin::SecretString> read_hidden_line() {
    // Not blocking: a byte announced by the wait may already be gone.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    tavrin::UniqueFd closer(fd);
    HiddenInput hidden(fd);
    if (!hidden.start()) return std::nullopt;

    tavrin::SecretString entered;
    auto& line = entered.str();
    // Out of the object's own small buffer from the start: every block the
    // line grows out of goes back through the wiping allocator.
    line.reserve(256);
    unsigned char c = 0;
    struct WipeOnExit {
        unsigned char& byte;
        ~WipeOnExit() { tavrin::secure_wipe(&byte, 1); }
    } wipe_c{c};
    bool literal = false;
    for (;;) {
        if (hidden.next(c) <= 0) return std::nullopt;  // hung up: the line is incomplete
        if (literal) {
            literal = false;
        } else if (c == '\n' || c == '\r') {
            break;
        } else if (hidden.is_key(c, VERASE) || c == 0x7F || c == '\b') {
            erase_character(line);
            continue;
        } else if (hidden.is_key(c, VWERASE)) {
            erase_word(line);
            continue;
        } else if (hidden.is_key(c, VKILL)) {
            tavrin::secure_wipe(line.data(), line.size());
            line.clear();
            continue;
        } else if (hidden.is_key(c, VEOF)) {
            // At the start of the line it ends the input, as it would there.
            if (line.empty()) return std::nullopt;
            continue;
        } else if (hidden.is_key(c, VLNEXT)) {
            literal = true;
            continue;
        } else if (hidden.is_key(c, VREPRINT)) {
            // Would redraw the line, which shows nothing here.
            continue;
        }
        if (line.size() == kPasswordLineLimit) return std::nullopt;
        line.push_back(static_cast<char>(c));
    }
    if (!tavrin::is_valid_utf8(entered.view())) return std::nullopt;
    return entered;
}

}  // namespace corvalen::cli
