/*
 * Finds this process's running web engine helpers by scanning /proc. Each directory with a numeric
 * name has its stat text read and then judged by parent, state and name. The result is a snapshot:
 * a listed process may end at any time afterwards.
 */
#include "gui/shell/engine_helpers.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/unique_fd.hpp"

namespace corvalen::gui {

namespace {

// "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses, so
// the fields after it are read from the last ')'.
bool is_running_engine_child(std::string_view stat, pid_t parent) {
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    // The parent's number starts four places after the parenthesis: in "7 (a) S 12" it closes at
    // 4, the state is at 6 and the number at 8.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open || close + 4 >= stat.size())
        return false;
    const std::string_view name = stat.substr(open + 1, close - open - 1);
    const char state = stat[close + 2];
    const long ppid = std::strtol(std::string(stat.substr(close + 4)).c_str(), nullptr, 10);
    // A zombie has already ended and only waits to be reaped, so it does not count as running.
    if (ppid != parent || state == 'Z' || state == 'X') return false;
    // Compared by prefix because the kernel cuts the name to 15 characters: WebKitNetworkProcess
    // appears as WebKitNetworkPr.
    return name.starts_with("WebKit") || name == "bwrap";
}

// A process that ends while it is read is gone: an empty text.
std::string read_stat(const std::filesystem::path& dir) {
    tavrin::UniqueFd fd(::open((dir / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (fd.get() < 0) return text;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got <= 0) return got == 0 ? text : std::string();
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::vector<pid_t> running_engine_helpers() {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    std::error_code ec;
    // The error code forms are used so that a failure while listing ends the loop without an
    // exception.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (is_running_engine_child(read_stat(it->path()), self))
            found.push_back(static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10)));
    }
    return found;
}

}  // namespace corvalen::gui
