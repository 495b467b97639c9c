// copy_to_clipboard and clear_clipboard: the desktop's clipboard tool is fed
// on a pipe; a failure rejects the call so the page can use its own clipboard.

#include "gui/clipboard.hpp"
#include "gui/encrypt_commands.hpp"

namespace corvalen::gui {

CommandResult<std::nullptr_t> copy_to_clipboard(const std::string& text) {
    auto done = set_clipboard_text(text);
    if (!done) return std::unexpected(done.error());
    return nullptr;
}

CommandResult<std::nullptr_t> clear_clipboard() {
    auto done = set_clipboard_text("");
    if (!done) return std::unexpected(done.error());
    return nullptr;
}

}  // namespace corvalen::gui
