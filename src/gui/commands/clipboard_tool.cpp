#include "gui/commands/clipboard_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "clipboard_keeper/ending.hpp"
#include "util/error.hpp"
#include "util/secure_buffer.hpp"
#include "util/sigpipe_block.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace corvalen::gui {
namespace {

std::string os_error_text(int code) { return tavrin::convert_io_error(code).text(); }

struct SpawnActions {
    posix_spawn_file_actions_t value;
    int rc;
    SpawnActions() : rc(posix_spawn_file_actions_init(&value)) {}
    ~SpawnActions() {
        if (rc == 0) posix_spawn_file_actions_destroy(&value);
    }
};

struct SpawnAttr {
    posix_spawnattr_t value;
    int rc;
    SpawnAttr() : rc(posix_spawnattr_init(&value)) {}
    ~SpawnAttr() {
        if (rc == 0) posix_spawnattr_destroy(&value);
    }
};

bool is_executable_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    tavrin::SigpipeBlock block;
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            if (err == EPIPE) block.consume_own_signal();
            return std::unexpected(os_error_text(err));
        }
        if (n == 0) return std::unexpected(os_error_text(EIO));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Waits for the child to end.
std::expected<int, std::string> wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
    return status;
}

}  // namespace

ClipboardTool choose_clipboard_tool(const char* wayland_display) {
    // Each serves the clipboard in the foreground, as the process that was
    // started, so that its life is the one it was started with.
    if (wayland_display != nullptr && *wayland_display != '\0')
        return {"wl-copy", {"--foreground"}, "wl-paste", {"--no-newline"}, clipboard::Ending::Signal};
    return {"xclip",
            {"-selection", "clipboard", "-quiet"},
            "xclip",
            {"-selection", "clipboard", "-o"},
            clipboard::Ending::ReleaseSelection};
}

ClipboardTool choose_clipboard_tool() { return choose_clipboard_tool(std::getenv("WAYLAND_DISPLAY")); }

std::optional<std::string> find_program_on_path(std::string_view name, std::string_view path_list) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    while (true) {
        const std::size_t colon = path_list.find(':');
        const std::string_view dir = path_list.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate(dir);
            if (candidate.back() != '/') candidate.push_back('/');
            candidate.append(name);
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        path_list.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::string> find_program(std::string_view name) {
    if (const char* path = std::getenv("PATH")) return find_program_on_path(name, path);
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();
    }
    return find_program_on_path(name, fallback);
}

namespace {

// Starts `program` with `in_fd` as standard input and `out_fd` (or
// /dev/null when negative) as standard output; standard error goes to
// /dev/null and nothing else is inherited. With `own_group` the child leads
// a new process group, so that its whole group can be ended at once and no
// signal meant for ours (a Ctrl+C in the terminal) reaches it.
std::expected<pid_t, std::string> spawn_tool(const std::string& program, const std::vector<std::string>& args,
                                             int in_fd, int out_fd, bool own_group = false) {
    SpawnActions actions;
    SpawnAttr attr;
    if (actions.rc != 0) return std::unexpected(os_error_text(actions.rc));
    if (attr.rc != 0) return std::unexpected(os_error_text(attr.rc));
    int rc = in_fd >= 0 ? posix_spawn_file_actions_adddup2(&actions.value, in_fd, STDIN_FILENO)
                        : posix_spawn_file_actions_addopen(&actions.value, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = out_fd >= 0 ? posix_spawn_file_actions_adddup2(&actions.value, out_fd, STDOUT_FILENO)
                         : posix_spawn_file_actions_addopen(&actions.value, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions.value, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr.value, &no_signals);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr.value, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        if (rc == 0) rc = posix_spawnattr_setpgroup(&attr.value, 0);
    }
    if (rc == 0) rc = posix_spawnattr_setflags(&attr.value, flags);
    if (rc != 0) return std::unexpected(os_error_text(rc));

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawn(&pid, program.c_str(), &actions.value, &attr.value, argv.data(), environ);
    if (rc != 0) return std::unexpected(os_error_text(rc));
    return pid;
}

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

namespace {

std::expected<void, std::string> ending_of(const ClipboardTool& tool, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status))
        return std::unexpected(tool.name + " exited with status " + std::to_string(WEXITSTATUS(status)));
    return std::unexpected(tool.name + " was ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace

namespace {

// The keeper beside the program (the build folder) or in its private library
// folder once installed; never from a search path.
std::optional<std::string> find_keeper() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::nullopt;
    const std::string program(self, static_cast<std::size_t>(n));
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    const std::string name(clipboard::kKeeperName);
    for (const std::string& candidate : {folder + name, folder + "../lib/corvalen-vault/" + name})
        if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

}  // namespace

std::expected<pid_t, std::string> start_clipboard_tool(const ClipboardTool& tool, std::string_view input,
                                                       std::optional<std::chrono::steady_clock::time_point> until) {
    const std::optional<std::string> program = find_program(tool.name);
    if (!program) return std::unexpected(std::string("program not found"));
    std::string command = *program;
    std::vector<std::string> args = tool.args;
    if (until) {
        // The keeper holds the deadline, also when this process is killed or
        // crashes first, and lets the tool go without leaving a paste
        // unanswered. The steady clock is the monotonic clock the keeper reads.
        const std::optional<std::string> keeper = find_keeper();
        if (!keeper) return std::unexpected(std::string("program not found"));
        const auto deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch());
        args.insert(args.begin(),
                    {std::to_string(deadline.count()), std::string(clipboard::ending_name(tool.ending)), *program});
        command = *keeper;
    }

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    tavrin::UniqueFd read_end(ends[0]);
    tavrin::UniqueFd write_end(ends[1]);

    // The tool serves the clipboard long after this call, so it must not hold
    // our output streams open (a caller reading them would never see the end).
    auto pid = spawn_tool(command, args, read_end.get(), -1, true);
    if (!pid) return std::unexpected(pid.error());
    read_end.reset();

    auto written = write_all(write_end.get(), input);
    write_end.reset();
    if (!written) {
        // The tool stopped reading: stop it rather than wait on it, and reap it.
        end_clipboard_tool(*pid);
        return std::unexpected(written.error());
    }
    return *pid;
}

void end_clipboard_tool(pid_t pid) {
    // Asked first: the keeper gives the clipboard up and lets the tool answer
    // what was asked of it before it goes (a paste asked of a tool that is
    // only half gone is never answered), which takes it a few seconds at most.
    ::kill(pid, SIGTERM);
    constexpr std::int64_t kGraceMs = 10000;
    const std::int64_t deadline = now_ms() + kGraceMs;
    for (int pause_ms = 1; now_ms() < deadline; pause_ms = std::min(pause_ms * 2, 50)) {
        siginfo_t info{};
        // Not reaped yet: the group's id stays ours for the kill below.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) break;
        ::usleep(static_cast<useconds_t>(pause_ms) * 1000);
    }
    // Whatever is left of the group: a tool deaf to the request, or one whose
    // keeper ended before it could let the tool go.
    ::kill(-pid, SIGKILL);
    (void)wait_child(pid);
}

std::expected<void, std::string> wait_clipboard_tool(const ClipboardTool& tool, pid_t pid) {
    const auto status = wait_child(pid);
    if (!status) return std::unexpected(status.error());
    return ending_of(tool, *status);
}

std::optional<std::expected<void, std::string>> poll_clipboard_tool(const ClipboardTool& tool, pid_t pid) {
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == 0) return std::nullopt;
    if (done < 0) return std::unexpected(os_error_text(errno));
    return ending_of(tool, status);
}

std::expected<std::optional<std::string>, std::string> read_clipboard(const ClipboardTool& tool, int timeout_ms) {
    const std::optional<std::string> program = find_program(tool.reader);
    if (!program) return std::unexpected(std::string("program not found"));
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    tavrin::UniqueFd read_end(ends[0]);
    tavrin::UniqueFd write_end(ends[1]);
    auto pid = spawn_tool(*program, tool.reader_args, -1, write_end.get());
    if (!pid) return std::unexpected(pid.error());
    write_end.reset();

    std::string text;
    const std::int64_t deadline = now_ms() + timeout_ms;
    bool complete = false;
    char buf[4096];
    for (;;) {
        const std::int64_t left = deadline - now_ms();
        if (left <= 0) break;
        pollfd pfd{read_end.get(), POLLIN, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            complete = n == 0;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    tavrin::secure_wipe(buf, sizeof buf);
    if (!complete) ::kill(*pid, SIGKILL);
    const auto status = wait_child(*pid);
    if (!complete || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        tavrin::secure_wipe(text);
        return std::nullopt;
    }
    return text;
}

namespace {

// One try of serve_clipboard_text; `ended_early` tells a tool that failed by
// itself before it took the clipboard.
std::expected<std::optional<pid_t>, std::string> serve_once(const ClipboardTool& tool, std::string_view text,
                                                            std::chrono::steady_clock::time_point until,
                                                            std::optional<pid_t>& earlier, bool& ended_early) {
    ended_early = false;
    auto started = start_clipboard_tool(tool, text, until);
    if (!started) return std::unexpected(started.error());
    const pid_t pid = *started;
    bool running = true;
    // The tool takes the selection some time after it has read its input.
    constexpr int kWaitMs = 5000;
    const std::int64_t deadline = now_ms() + kWaitMs;
    for (int pause_ms = 5;; pause_ms = std::min(pause_ms * 2, 100)) {
        // The earlier tool ends by itself once it has lost the clipboard to
        // this one, having answered every paste asked of it: the hand-over.
        // Until then the text read back may be the earlier tool's.
        if (earlier && poll_clipboard_tool(tool, *earlier)) earlier.reset();
        auto held = read_clipboard(tool, kWaitMs);
        // A reader that fails finds nothing on the clipboard: cleared.
        const bool same = held && (*held ? **held == text : text.empty());
        if (held && *held) tavrin::secure_wipe(**held);
        if (same && !earlier) break;
        std::optional<std::string> failure;
        if (!held) {
            failure = held.error();
        } else if (running) {
            if (auto ended = poll_clipboard_tool(tool, pid)) {
                running = false;
                if (!*ended) {
                    ended_early = true;
                    return std::unexpected(ended->error());
                }
            }
        }
        if (!failure && now_ms() >= deadline) {
            if (same) {
                // The text is there and the earlier tool has not gone: one
                // that outlives its loss of the clipboard, let go now.
                end_clipboard_tool(*earlier);
                earlier.reset();
                break;
            }
            failure = "the clipboard did not take the new text";
        }
        if (failure) {
            if (running) end_clipboard_tool(pid);
            return std::unexpected(*failure);
        }
        ::usleep(static_cast<useconds_t>(pause_ms) * 1000);
    }
    if (!running) return std::nullopt;
    return pid;
}

}  // namespace

std::expected<std::optional<pid_t>, std::string> serve_clipboard_text(std::string_view text,
                                                                      std::chrono::steady_clock::time_point until,
                                                                      std::optional<pid_t>& earlier) {
    const ClipboardTool tool = choose_clipboard_tool();
    bool ended_early = false;
    auto served = serve_once(tool, text, until, earlier, ended_early);
    // A busy display can turn the tool away now and then ("can't open
    // display"); once more is worth it before the page falls back to the web
    // view's clipboard, which no deadline bounds once the window is gone.
    if (!served && ended_early) served = serve_once(tool, text, until, earlier, ended_early);
    return served;
}

}  // namespace corvalen::gui
