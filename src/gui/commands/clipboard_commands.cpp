#include "gui/commands/clipboard_commands.hpp"

#include "gui/commands/clipboard_tool.hpp"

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
