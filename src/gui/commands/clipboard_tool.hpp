#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalen::gui {

// The desktop's clipboard tool: wl-copy under Wayland, xclip under X11.
struct ClipboardTool {
    std::string name;               // program name searched on PATH
    std::vector<std::string> args;  // arguments after the program name
    // The program and arguments that print what the clipboard holds.
    std::string reader;
    std::vector<std::string> reader_args;
};

// Chooses the tool from the session's environment (WAYLAND_DISPLAY set and
// non-empty selects wl-copy).
ClipboardTool choose_clipboard_tool(const char* wayland_display);
ClipboardTool choose_clipboard_tool();

// Searches only the absolute entries of `path_list` (colon-separated) for an
// executable regular file called `name`. Empty and relative entries are
// skipped so the current folder is never searched. A name containing "/" is
// never searched.
std::optional<std::string> find_program_on_path(std::string_view name, std::string_view path_list);
// The same over the process's PATH (the system default path when unset).
std::optional<std::string> find_program(std::string_view name);

// Starts the tool with a pipe as its standard input, writes `input` to it,
// closes it and waits for the tool's own process to end. The text never
// appears on a command line. A tool that cannot be found, cannot be started,
// stops reading early, or ends with a failure status is an error; the error
// is a message for the page.
std::expected<void, std::string> run_clipboard_tool(const ClipboardTool& tool, std::string_view input);

// What the tool's reader prints; nullopt when it fails (as it does with
// nothing on the clipboard) or gives no whole answer within `timeout_ms`.
// An error when the reader cannot be started.
std::expected<std::optional<std::string>, std::string> read_clipboard(const ClipboardTool& tool, int timeout_ms);

// Places `text` on the clipboard (empty text clears it) and answers once
// the clipboard holds it. xclip and wl-copy hand the selection to a child
// that they fork before exiting, and that child claims the selection only
// after the tool's own process has ended: without reading it back, an
// earlier content could still be served right after this call.
std::expected<void, std::string> set_clipboard_text(std::string_view text);

}  // namespace corvalen::gui
