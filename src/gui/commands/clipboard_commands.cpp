#include "gui/commands/clipboard_commands.hpp"

#include <mutex>

#include "gui/commands/clipboard_tool.hpp"
#include "util/secure_buffer.hpp"

namespace corvalen::gui {
namespace {

// The text this process last put on the clipboard, so that a clearing only
// takes it back and never what the user copied elsewhere in the meantime.
// The lock also keeps a copy and a clearing from interleaving.
struct OwnCopy {
    std::mutex mutex;
    tavrin::SecretString text;
    bool held = false;
};

OwnCopy& own_copy() {
    static OwnCopy copy;
    return copy;
}

// Empties the clipboard unless it reads back as holding other text than ours
// (a read that fails or times out clears). Called with the lock held.
std::expected<void, std::string> clear_own_copy(OwnCopy& own) {
    if (!own.held) return {};
    const ClipboardTool tool = choose_clipboard_tool();
    constexpr int kReadMs = 5000;
    auto held = read_clipboard(tool, kReadMs);
    const bool ours = !held || !*held || own.text == std::string_view(**held);
    if (held && *held) tavrin::secure_wipe(**held);
    // Whatever the outcome, our text is either gone now or was replaced.
    own.text.wipe();
    own.held = false;
    if (!ours) return {};
    return set_clipboard_text("");
}

}  // namespace

CommandResult<std::nullptr_t> copy_to_clipboard(const std::string& text) {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    auto done = set_clipboard_text(text);
    if (!done) {
        // What the clipboard holds now is unknown: nothing of it is ours to clear.
        own.text.wipe();
        own.held = false;
        return std::unexpected(done.error());
    }
    own.text = tavrin::SecretString(text);
    own.held = true;
    return nullptr;
}

CommandResult<std::nullptr_t> clear_clipboard() {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    auto done = clear_own_copy(own);
    if (!done) return std::unexpected(done.error());
    return nullptr;
}

void release_clipboard() {
    OwnCopy& own = own_copy();
    std::lock_guard lock(own.mutex);
    // Emptied first, so that a clipboard manager keeps nothing of ours.
    (void)clear_own_copy(own);
    stop_clipboard_servers();
}

}  // namespace corvalen::gui
