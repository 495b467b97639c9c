#pragma once

// Clipboard commands: the desktop's clipboard tool is fed on a pipe; a failure
// rejects the call so the page can use its own clipboard. The clearing
// empties the clipboard unless it reads back as holding other text than the
// one this process copied last (a read that fails or times out clears); other
// text is left and the call resolves all the same.

#include <cstddef>
#include <string>

#include "gui/commands/result.hpp"

namespace corvalen::gui {

// Asynchronous: each runs inside its own worker task.
CommandResult<std::nullptr_t> copy_to_clipboard(const std::string& text);
CommandResult<std::nullptr_t> clear_clipboard();

// For the window's close: clears as clear_clipboard does, then ends the
// clipboard tools still serving for this process, so that none outlives it.
void release_clipboard();

}  // namespace corvalen::gui
