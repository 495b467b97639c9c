#include "gui/commands/clipboard_commands.hpp"

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "gui/commands/clipboard_tool.hpp"

namespace corvalen::gui {
namespace {

using Clock = std::chrono::steady_clock;

// The tool serving this process's last copy and when it goes. The lock keeps
// copies, clearings and the deadline's ending from interleaving.
struct OwnCopy {
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::milliseconds delay = kClipboardClearDelay;
    std::optional<pid_t> server;
    Clock::time_point deadline;
    bool watched = false;
};

// Never destroyed: the thread that watches the deadline waits on it until the
// process ends, and an exit must not wait for that thread.
OwnCopy& own_copy() {
    static OwnCopy* const copy = new OwnCopy;
    return *copy;
}

// Called with the lock held. A server that has ended by itself (another
// program took the clipboard) is only reaped.
void end_server(OwnCopy& own) {
    if (!own.server) return;
    end_clipboard_tool(*own.server);
    own.server.reset();
}

// Ends each copy at its deadline while this process lives; timeout(1) does
// the same for the tool should the process go first.
[[noreturn]] void watch_deadlines(OwnCopy& own) {
    std::unique_lock lock(own.mutex);
    for (;;) {
        if (!own.server) {
            own.changed.wait(lock);
        } else if (Clock::now() >= own.deadline) {
            end_server(own);
        } else {
            own.changed.wait_until(lock, own.deadline);
        }
    }
}

}  // namespace

CommandResult<std::nullptr_t> copy_to_clipboard(const std::string& text) {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    // The deadline counts from before the tool starts, and bounds its life.
    const Clock::time_point until = Clock::now() + own.delay;
    auto served = serve_clipboard_text(text, until);
    if (!served) return std::unexpected(served.error());
    // The earlier copy's tool lost the clipboard to this one.
    end_server(own);
    own.server = *served;
    own.deadline = until;
    if (!own.watched) {
        try {
            std::thread(watch_deadlines, std::ref(own)).detach();
            own.watched = true;
        } catch (const std::system_error&) {
            // No thread to spare: timeout(1) still ends the tool in time.
        }
    }
    own.changed.notify_all();
    return nullptr;
}

CommandResult<std::nullptr_t> clear_clipboard() {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    end_server(own);
    own.changed.notify_all();
    return nullptr;
}

void set_clipboard_clear_delay(std::chrono::milliseconds delay) {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    own.delay = delay;
}

std::chrono::milliseconds clipboard_clear_delay() {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    return own.delay;
}

}  // namespace corvalen::gui
