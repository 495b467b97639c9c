#include "gui/commands/clipboard_commands.hpp"

#include <sys/types.h>

#include <mutex>
#include <optional>

#include "gui/commands/clipboard_tool.hpp"

namespace corvalen::gui {
namespace {

// The tool serving this process's last copy; its keeper alone holds the
// copy's deadline. The lock keeps copies and clearings from interleaving.
struct OwnCopy {
    std::mutex mutex;
    std::chrono::milliseconds delay = kClipboardClearDelay;
    std::optional<pid_t> server;
};

// Never destroyed: a copy's task may still run while the process exits.
OwnCopy& own_copy() {
    static OwnCopy* const copy = new OwnCopy;
    return *copy;
}

// Called with the lock held. A server that has ended by itself (its deadline,
// or another program took the clipboard) is only reaped.
void end_server(OwnCopy& own) {
    if (!own.server) return;
    end_clipboard_tool(*own.server);
    own.server.reset();
}

}  // namespace

CommandResult<std::nullptr_t> copy_to_clipboard(const std::string& text) {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    // The deadline counts from before the tool starts, and bounds its life.
    const auto until = std::chrono::steady_clock::now() + own.delay;
    // The earlier copy's tool hands the clipboard over and goes.
    auto served = serve_clipboard_text(text, until, own.server);
    if (!served) return std::unexpected(served.error());
    end_server(own);
    own.server = *served;
    return nullptr;
}

CommandResult<std::nullptr_t> clear_clipboard() {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    end_server(own);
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
