#pragma once

// The keeper's view of the X clipboard selection: which window the tool took
// it with, and giving it up on the tool's behalf.

#include <memory>

namespace corvalen::clipboard {

enum class Release {
    Released,  // given up while the tool's window held it
    NotOwner,  // another window holds it now: the tool has lost it already
    Unknown,   // no display, or the tool's window was never seen owning it
};

class XSelection {
public:
    // Null without a display. `on_lost` runs (and must not return) when the
    // connection to the display breaks.
    static std::unique_ptr<XSelection> open(void (*on_lost)());
    ~XSelection();
    XSelection(const XSelection&) = delete;
    XSelection& operator=(const XSelection&) = delete;

    // Called before the tool starts: the owner it will take the selection from.
    void note_previous_owner();
    // Looks once for the tool's window: the first owner other than the
    // previous one. True once it is known.
    bool find_tool_owner();
    // Gives the selection up if the tool's window still holds it. The owner is
    // checked after a server time is taken and the selection given up as of
    // that time, so a copy another program makes meanwhile is never undone.
    Release release();

private:
    struct State;
    explicit XSelection(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace corvalen::clipboard
