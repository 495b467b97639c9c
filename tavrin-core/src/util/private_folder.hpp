#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "util/signal_cleanup.hpp"
#include "util/unique_fd.hpp"

namespace tavrin {

// A private folder (mode 0700) in a shared temporary folder, removed with
// all in it when the object goes, and should a stop signal end the process
// (it is on the stop list). Whatever is made inside is made under the stop
// list's lock (under_stop_list_lock), so that removal sees it whole.
//
// The owner holds a lock on the folder for the folder's whole life and marks
// the folder only once the lock is held, so a marked folder whose lock is
// free belongs to a process that is gone (killed by SIGKILL, say):
// sweep_abandoned_folders removes those, and every create() sweeps first.
// A fresh name of the program's own, unlocked, is taken marked or not; its
// owner, when still setting it up, makes another.
class PrivateFolder {
public:
    PrivateFolder() = default;
    // `name` empty: a fresh "corvalen-work-" and 16 random hexadecimal
    // digits, a name only the program makes; otherwise that name, which
    // must be free. `base` is made when missing.
    static std::expected<PrivateFolder, std::error_code> create(const std::filesystem::path& base,
                                                                const std::string& name = {});

    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder() { remove(); }

    const std::filesystem::path& path() const { return path_; }
    // Removes the folder with all in it; the object is then empty.
    void remove();

private:
    std::filesystem::path path_;
    UniqueFd lock_;
    ListedPath listed_;
};

// Removes the folders in `base` that a process of this user made as
// PrivateFolders and left behind; folders in use are never touched.
void sweep_abandoned_folders(const std::filesystem::path& base);

}  // namespace tavrin
