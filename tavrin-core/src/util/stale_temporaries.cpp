#include "util/stale_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

// Between its making and its lock a named temporary is empty and unlocked;
// an hour is far beyond that instant, and beyond the clock skew of a network
// file system.
constexpr std::time_t kYoung = 3600;

bool young(const struct stat& st) {
    const std::time_t now = std::time(nullptr);
    // A fresh file's modification time is its making.
    return st.st_mtim.tv_sec > now - kYoung;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::vector<std::string> names_in(int dir, const std::function<bool(std::string_view)>& ours) {
    std::vector<std::string> names;
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return names;
    }
    while (const struct dirent* entry = ::readdir(d))
        if (ours(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(d);
    return names;
}

}  // namespace

void hold_temporary(int fd) {
    // Waits only for a sweep that looks at the fresh file for an instant.
    // Where the file system has no locks the sweep cannot take one either,
    // and leaves the file alone.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void remove_stale_temporaries(const fs::path& folder, const std::function<bool(std::string_view)>& ours) {
    const fs::path dir_path = folder.empty() ? fs::path(".") : folder;
    UniqueFd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return;
    const uid_t me = ::geteuid();
    for (const auto& name : names_in(dir.get(), ours)) {
        struct stat seen {};
        if (::fstatat(dir.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            seen.st_uid != me)
            continue;
        // Opened for writing: NFS gives an exclusive lock only on such a descriptor.
        UniqueFd file(::openat(dir.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat held {};
        if (!file.ok() || ::fstat(file.get(), &held) != 0 || !same_file(seen, held)) continue;
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer lives
        if (held.st_size == 0 && young(held)) continue;
        // Still the file locked, not one made under the name meanwhile.
        struct stat now {};
        if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, held)) continue;
        ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

}  // namespace tavrin
