#pragma once

// Clipboard commands: the desktop's clipboard tool is fed on a pipe; a failure
// rejects the call so the page can use its own clipboard. What this process
// copies leaves the clipboard a fixed delay after its last successful copy
// and not before, whatever the page does meanwhile and even once this
// process is gone: the tool serving it runs under a keeper that holds its
// deadline (on the monotonic clock, which stands still while the machine
// sleeps) and lets it go then, with every paste asked of it answered. A copy
// answers once the earlier copy's tool has handed the clipboard over. Clearing
// lets that tool go, so it never touches what another program copied since
// (that copy has ended the tool already).

#include <chrono>
#include <cstddef>
#include <string>

#include "gui/commands/result.hpp"

namespace corvalen::gui {

// How long a copy stays on the clipboard.
inline constexpr std::chrono::milliseconds kClipboardClearDelay{120000};

// Asynchronous: each runs inside its own worker task. Copies and clearings run
// one after another. A copy restarts the delay; one that fails leaves the
// previous copy and its deadline as they were.
CommandResult<std::nullptr_t> copy_to_clipboard(const std::string& text);
// Ends this process's copy at once; resolves whether there was one or not.
CommandResult<std::nullptr_t> clear_clipboard();

// The delay of the copies to come (programs built from the same sources set a
// shorter one; the program keeps kClipboardClearDelay).
void set_clipboard_clear_delay(std::chrono::milliseconds delay);
std::chrono::milliseconds clipboard_clear_delay();

}  // namespace corvalen::gui
