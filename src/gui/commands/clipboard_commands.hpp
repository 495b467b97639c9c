#pragma once

// Clipboard commands: the desktop's clipboard tool is fed on a pipe; a failure
// rejects the call so the page can use its own clipboard. The clearing only
// empties the clipboard while it still holds the text this process copied
// last; any other content is left and the call resolves all the same.

#include <cstddef>
#include <string>

#include "gui/commands/result.hpp"

namespace corvalen::gui {

// Asynchronous: each runs inside its own worker task.
CommandResult<std::nullptr_t> copy_to_clipboard(const std::string& text);
CommandResult<std::nullptr_t> clear_clipboard();

}  // namespace corvalen::gui
