#include "cli/terminal.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace corvalen::cli {
namespace {

constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// State the signal handler needs; set only while a line is being read.
volatile std::sig_atomic_t g_tty_fd = -1;
struct termios g_saved_termios;
struct sigaction g_previous[kSignals.size()];

void restore_and_reraise(int sig) {
    if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        if (kSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
    // Delivered once this handler returns, with the previous disposition.
    raise(sig);
}

class HiddenInput {
public:
    explicit HiddenInput(int fd) : fd_(fd) {}
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

    bool start() {
        if (tcgetattr(fd_, &g_saved_termios) != 0) return false;
        struct sigaction sa {};
        sa.sa_handler = restore_and_reraise;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
        g_tty_fd = fd_;
        installed_ = true;
        struct termios quiet = g_saved_termios;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        return tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~HiddenInput() {
        if (!installed_) return;
        tcsetattr(fd_, TCSANOW, &g_saved_termios);
        g_tty_fd = -1;
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    }

private:
    int fd_;
    bool installed_ = false;
};

}  // namespace

std::optional<tavrin::SecretString> read_hidden_line() {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    tavrin::UniqueFd closer(fd);
    HiddenInput hidden(fd);
    if (!hidden.start()) return std::nullopt;

    tavrin::SecretString line;
    bool got_any = false;
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) {
            if (!got_any) return std::nullopt;
            break;
        }
        got_any = true;
        if (c == '\n') break;
        line.str().push_back(c);
    }
    if (!line.empty() && line.view().back() == '\r') line.str().pop_back();
    if (!tavrin::is_valid_utf8(line.view())) return std::nullopt;
    return line;
}

}  // namespace corvalen::cli
