#pragma once

#include <termios.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

namespace tavrin {

struct StopEntry;

// How a stop signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends the process:
// its handler only passes the signal's number to a thread of its own, which
// takes the stop list's lock, puts back the terminal a TerminalOnStop holds,
// lets go of the files still open in the listed paths (their
// descriptors then read /dev/null), removes every listed path with all in
// it, and ends the process with the same signal, so the exit status still
// tells it. A path is made and listed under that lock, so the clean-up sees
// it whole or not at all. No signal is blocked for it, so the programs the process starts
// take the signals as usual. SIGKILL leaves the paths; PrivateFolder's
// sweep in the next run takes its folders.
//
// Called first thing in main(), before any other thread starts. A signal
// ignored at the start stays ignored. Later calls do nothing. Until it is
// called (in tests, say) a stop signal ends the process at once, leaving the
// paths.
//
// Where no thread can be started for it (the process or thread limit
// reached), the handler itself does a reduced clean-up, only by calls safe
// there: it puts back the same terminal, removes the listed paths from the
// same table, and ends the process with the signal; it lets go of no open
// file, and a path made in the instant before it is listed stays.
void handle_stop_signals();

// Whether the stop clean-up is the reduced one.
bool stop_cleanup_reduced();

// The terminal either clean-up puts back in `modes` while this object lives
// and is armed. `modes` is copied; one terminal at a time. Armed and disarmed
// under the stop list's lock, so that a clean-up sees the terminal as the
// holder left it.
class TerminalOnStop {
public:
    TerminalOnStop(int fd, const struct termios& modes);
    ~TerminalOnStop();
    TerminalOnStop(const TerminalOnStop&) = delete;
    TerminalOnStop& operator=(const TerminalOnStop&) = delete;
    void arm(bool on);
};

// Holds the stop list's lock. No clean-up starts while any thread holds it;
// once one has started it never gives the lock back, so a holder never sees
// half of one. Held again on the same thread, it nests.
class StopListLock {
public:
    StopListLock();
    StopListLock(const StopListLock&) = delete;
    StopListLock& operator=(const StopListLock&) = delete;

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// A path on the stop list: a stop signal's clean-up removes it, with all in
// it, while this object holds it.
class ListedPath {
public:
    ListedPath() = default;
    ListedPath(ListedPath&& other) noexcept;
    ListedPath& operator=(ListedPath&& other) noexcept;
    ListedPath(const ListedPath&) = delete;
    ListedPath& operator=(const ListedPath&) = delete;
    ~ListedPath() { unlist(); }

    // Puts `path` on the list, in place of what this held.
    void list(const std::filesystem::path& path);
    // Removes the path with all in it and takes it off the list, in one step.
    void remove();
    // Takes the path off the list and leaves it where it is (it was renamed
    // to a final name, say).
    void unlist();
    bool listed() const { return entry_ != nullptr; }

private:
    StopEntry* entry_ = nullptr;
};

// Runs `make` (an open, mkdir, link or rename that makes `path`) and lists
// `path` in `listed` when it succeeds (a result of 0 or more), in one step
// under the list's lock. errno stays as `make` left it.
template <class Make>
auto make_listed(const std::filesystem::path& path, ListedPath& listed, Make&& make) {
    StopListLock lock;
    auto made = make();
    if (made >= 0) {
        const int saved = errno;
        listed.list(path);
        errno = saved;
    }
    return made;
}

// Runs `call` under the list's lock: for whatever makes or removes a path
// inside a listed folder, which the folder's removal must see whole or not
// at all, and for a move to a final name.
template <class Call>
auto under_stop_list_lock(Call&& call) {
    StopListLock lock;
    return call();
}

// What the clean-up does with the paths: removes every listed one, with all
// in it (any depth, any number). They stay listed.
void remove_listed_paths();

// When a stop signal has come that no clean-up has taken yet, takes it and
// ends the process as the clean-up would, on this thread; otherwise returns.
// For a thread about to stop the process for job control, which would keep
// the clean-up from running until the process is continued.
void end_now_if_stop_signalled();

}  // namespace tavrin
