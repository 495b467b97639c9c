#pragma once

#include <signal.h>

#include <filesystem>

namespace tavrin {

// Keeps a path on a list that is removed should the process be ended by
// SIGINT, SIGTERM or SIGHUP, so a named temporary file or folder does not
// outlive a stopped run. The handlers are installed on first use, keep a
// signal that was ignored ignored, and end the process with the signal's
// earlier disposition once the paths are gone. Files are unlinked first,
// then folders removed while empty. SIGKILL leaves the paths in place.
class RemoveOnSignal {
public:
    RemoveOnSignal() = default;
    // `folder`: the path is a folder, removed once the files in it are.
    explicit RemoveOnSignal(const std::filesystem::path& path, bool folder = false);
    RemoveOnSignal(RemoveOnSignal&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
    RemoveOnSignal& operator=(RemoveOnSignal&& other) noexcept;
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
    ~RemoveOnSignal() { release(); }

    // Takes the path off the list (it was renamed or removed). Waits while
    // a signal's clean-up is under way, which may still be removing it.
    void release();
    // False when the list was full or the path too long to keep.
    bool listed() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// Held around the one call that makes a listed path (open, mkdir, link or
// rename), listed beforehand: a signal's clean-up on another thread waits
// for such calls, and once it has begun no new one starts, so no path is
// made behind it. Signals are held back on this thread meanwhile. Only the
// call itself goes inside: nothing that allocates or locks.
class MakingListedPath {
public:
    MakingListedPath();
    ~MakingListedPath();
    MakingListedPath(const MakingListedPath&) = delete;
    MakingListedPath& operator=(const MakingListedPath&) = delete;

private:
    sigset_t previous_;
};

// `call()` under a MakingListedPath; errno stays as the call left it.
template <class Call>
auto making_listed_path(Call&& call) {
    MakingListedPath making;
    return call();
}

}  // namespace tavrin
