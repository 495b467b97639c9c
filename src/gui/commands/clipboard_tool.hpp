#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard_keeper/ending.hpp"

namespace corvalen::gui {

// The desktop's clipboard tool: wl-copy under Wayland, xclip under X11.
struct ClipboardTool {
    std::string name;               // program name searched on PATH
    std::vector<std::string> args;  // arguments after the program name
    // The program and arguments that print what the clipboard holds.
    std::string reader;
    std::vector<std::string> reader_args;
    // How its keeper lets it go at the end of a copy.
    clipboard::Ending ending;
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

// Starts the tool with a pipe as its standard input, writes `input` to it
// and closes it; the tool's process id. The text never appears on a command
// line. The tool runs in a process group of its own, led by the returned
// process. Given an `until`, it runs under the clipboard keeper, which lets
// it go at that time, whatever becomes of this process by then, and ends as
// the tool does when the tool ends by itself. A tool (or keeper) that cannot
// be found, cannot be started or stops reading early is an error (a message
// for the page); the last is ended and reaped.
std::expected<pid_t, std::string> start_clipboard_tool(
    const ClipboardTool& tool, std::string_view input,
    std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
// Ends a started tool: asks it (its keeper) to end, gives it a few seconds,
// then kills what is left of its process group and reaps its leader.
void end_clipboard_tool(pid_t pid);
// Waits for a started tool to end; an ending with a failure status or by a
// signal is an error.
std::expected<void, std::string> wait_clipboard_tool(const ClipboardTool& tool, pid_t pid);
// The same without waiting: nullopt while the tool still runs.
std::optional<std::expected<void, std::string>> poll_clipboard_tool(const ClipboardTool& tool, pid_t pid);

// What the tool's reader prints; nullopt when it fails (as it does with
// nothing on the clipboard) or gives no whole answer within `timeout_ms`.
// An error when the reader cannot be started.
std::expected<std::optional<std::string>, std::string> read_clipboard(const ClipboardTool& tool, int timeout_ms);

// Places `text` on the clipboard (an empty text serves an empty clipboard)
// through a tool that ends by `until`, and answers once the clipboard holds
// it, read back: the tool claims the selection some time after it has read
// its input. `earlier` is the tool of the copy before, if any: the answer
// waits until it has ended by itself, having lost the clipboard to the new
// one (only a tool that outlives that loss is ended), and it is reset once
// reaped. A tool that fails by itself before that is started once more.
// The tool then serves the clipboard, in the foreground, until `until` or
// until another program takes the clipboard; its process id is the caller's
// to end and reap, nullopt when it has ended already.
std::expected<std::optional<pid_t>, std::string> serve_clipboard_text(std::string_view text,
                                                                      std::chrono::steady_clock::time_point until,
                                                                      std::optional<pid_t>& earlier);

}  // namespace corvalen::gui
