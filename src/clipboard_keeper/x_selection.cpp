/*
 * Watches over its own X connection which window takes the CLIPBOARD selection, and can later take
 * the selection away from that window. The previous owner is noted before the tool starts, the new
 * owner is then looked for until one is seen, and release relies on that window, giving Unknown
 * without it. The display, atoms and windows live in State, which closes the connection when it is
 * destroyed.
 */
#include "clipboard_keeper/x_selection.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>

#include <cstdint>
#include <optional>

namespace corvalen::clipboard {
namespace {

// Xlib's handlers are set for the whole process and this one gets no user pointer, so the callback
// is global and the latest open replaces it.
void (*g_on_lost)() = nullptr;

// Xlib's default handler would end the process on a protocol error.
int ignore_error(Display*, XErrorEvent*) { return 0; }

int connection_lost(Display*) {
    if (g_on_lost) g_on_lost();
    return 0;
}

std::int64_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

struct XSelection::State {
    Display* display = nullptr;
    Window window = None;
    Atom clipboard = None;
    Atom stamp = None;
    Window previous = None;
    Window tool = None;

    ~State() {
        if (!display) return;
        if (window != None) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    // The server's time now, read from a property change on our own window.
    std::optional<Time> server_time() {
        unsigned char none = 0;
        // Appending no bytes leaves the property's content as it is, yet the server still sends a
        // PropertyNotify stamped with its time.
        XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, &none, 0);
        XFlush(display);
        const std::int64_t deadline = now_ms() + 2000;
        for (;;) {
            // Events Xlib has already read into its queue would not wake the poll below, so the
            // queue is emptied first.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify && event.xproperty.window == window && event.xproperty.atom == stamp)
                    return event.xproperty.time;
            }
            const std::int64_t left = deadline - now_ms();
            if (left <= 0) return std::nullopt;
            pollfd pfd{ConnectionNumber(display), POLLIN, 0};
            ::poll(&pfd, 1, static_cast<int>(left));
        }
    }
};

XSelection::XSelection(std::unique_ptr<State> state) : state_(std::move(state)) {}
XSelection::~XSelection() = default;

std::unique_ptr<XSelection> XSelection::open(void (*on_lost)()) {
    g_on_lost = on_lost;
    XSetErrorHandler(ignore_error);
    XSetIOErrorHandler(connection_lost);
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(nullptr);
    if (!state->display) return nullptr;
    Display* d = state->display;
    // Never mapped: it only receives the property changes that tell the time.
    state->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    // Without this mask the server would send no PropertyNotify, and server_time would run into
    // its two-second limit.
    XSelectInput(d, state->window, PropertyChangeMask);
    state->clipboard = XInternAtom(d, "CLIPBOARD", False);
    state->stamp = XInternAtom(d, "_CORVALEN_KEEPER_TIME", False);
    return std::unique_ptr<XSelection>(new XSelection(std::move(state)));
}

void XSelection::note_previous_owner() { state_->previous = XGetSelectionOwner(state_->display, state_->clipboard); }

bool XSelection::find_tool_owner() {
    if (state_->tool != None) return true;
    const Window owner = XGetSelectionOwner(state_->display, state_->clipboard);
    // Once found, the window is kept even if another takes the selection later; release compares
    // the current owner with it.
    if (owner != None && owner != state_->previous) state_->tool = owner;
    return state_->tool != None;
}

Release XSelection::release() {
    if (state_->tool == None) return Release::Unknown;
    const std::optional<Time> now = state_->server_time();
    if (!now) return Release::Unknown;
    // A copy made after `now` is newer than the release, which the server
    // then ignores; one made before it shows here as another owner.
    if (XGetSelectionOwner(state_->display, state_->clipboard) != state_->tool) return Release::NotOwner;
    XSetSelectionOwner(state_->display, state_->clipboard, None, *now);
    // Waits until the server has handled the request, so it is not left in Xlib's output buffer
    // when the caller goes on to wait for the tool.
    XSync(state_->display, False);
    return Release::Released;
}

}  // namespace corvalen::clipboard
