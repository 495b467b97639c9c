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

// Reading byte by byte in non-canonical mode: the terminal's line editor
// keeps at most 4095 bytes of a line and drops the rest without a word, so
// the line is edited here instead, as that editor would.
class HiddenInput {
public:
    explicit HiddenInput(int fd) : fd_(fd) {}
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

    bool start() {
        if (tcgetattr(fd_, &g_saved_termios) != 0) return false;
        keys_ = g_saved_termios;
        struct sigaction sa {};
        sa.sa_handler = restore_and_reraise;
        sigemptyset(&sa.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &sa, &g_previous[i]);
        g_tty_fd = fd_;
        installed_ = true;
        struct termios quiet = g_saved_termios;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        return tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~HiddenInput() {
        if (!installed_) return;
        tcsetattr(fd_, TCSANOW, &g_saved_termios);
        g_tty_fd = -1;
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
    }

    // The terminal's own editing keys, as set before the prompt; the word
    // erase and the literal next only where the terminal has them on.
    bool is_key(unsigned char c, int which) const {
        if ((which == VWERASE || which == VLNEXT) && (keys_.c_lflag & IEXTEN) == 0) return false;
        return keys_.c_cc[which] != _POSIX_VDISABLE && c == keys_.c_cc[which];
    }

private:
    int fd_;
    bool installed_ = false;
    struct termios keys_ {};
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
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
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
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;  // hung up: the line is incomplete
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
        }
        line.push_back(static_cast<char>(c));
    }
    if (!tavrin::is_valid_utf8(entered.view())) return std::nullopt;
    return entered;
}

}  // namespace corvalen::cli
