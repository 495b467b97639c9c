#include "util/private_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "util/atomic_file.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "corvalen-";
// Fresh folders are "corvalen-work-" and 16 random hexadecimal digits, a name
// no person picks, so that only the program's own folders carry it.
constexpr std::string_view kOwnPrefix = "corvalen-work-";
constexpr std::size_t kOwnDigits = 16;
constexpr int kNameTries = 100;
// Present only while the owner holds the folder's lock.
constexpr const char* kMarker = ".corvalen-in-use";

std::error_code last_error() { return {errno, std::system_category()}; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "corvalen-XXXXXX", as earlier versions named their folders; ours only
// when marked, since a person may well choose such a name.
bool is_prefixed_name(std::string_view name) { return name.size() == kPrefix.size() + 6 && name.starts_with(kPrefix); }

// A name that only create() makes.
bool is_own_name(std::string_view name) {
    if (name.size() != kOwnPrefix.size() + kOwnDigits || !name.starts_with(kOwnPrefix)) return false;
    for (char c : name.substr(kOwnPrefix.size()))
        if (!is_lower_hex(c)) return false;
    return true;
}

std::expected<std::string, std::error_code> own_name() {
    unsigned char raw[kOwnDigits / 2];
    std::size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(last_error());
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name(kOwnPrefix);
    for (unsigned char b : raw) {
        name.push_back(kDigits[b >> 4]);
        name.push_back(kDigits[b & 15]);
    }
    return name;
}

// A UUID in its text form, as extraction folders are named.
bool is_uuid_name(std::string_view name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !is_hex(name[i])) return false;
    }
    return true;
}

// Moves the locked, marked, otherwise empty folder `from` to the free name
// `to`, never taking the place of anything there, and lists `to` in
// `listed`. Where the file system cannot rename without replacing, `to` is
// made anew, locked and marked, and `from` removed; `lock` then holds the new
// folder. A kill before the mark leaves `to` empty and unmarked, which no
// sweep takes.
std::error_code move_to_chosen_name(const fs::path& from, const fs::path& to, UniqueFd& lock, ListedPath& listed) {
    if (make_listed(to, listed,
                    [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); }) == 0)
        return {};
    if (!rename_flags_refused(errno)) return last_error();
    // mkdir() refuses a taken name, whatever is there.
    if (make_listed(to, listed, [&] { return ::mkdir(to.c_str(), 0700); }) != 0) return last_error();
    UniqueFd made(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    int marker = -1;
    if (made.ok() && ::flock(made.get(), LOCK_EX) == 0)
        marker = under_stop_list_lock(
            [&] { return ::openat(made.get(), kMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (marker < 0) {
        auto ec = last_error();
        listed.remove();
        return ec;
    }
    ::close(marker);
    under_stop_list_lock([&] {
        ::unlinkat(lock.get(), kMarker, 0);
        return ::rmdir(from.c_str());
    });
    lock = std::move(made);
    return {};
}

}  // namespace

std::expected<PrivateFolder, std::error_code> PrivateFolder::create(const fs::path& base, const std::string& name) {
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return std::unexpected(ec);
    sweep_abandoned_folders(base);

    PrivateFolder folder;
    for (int tries = 0; folder.path_.empty(); ++tries) {
        const bool last_try = tries + 1 == kNameTries;
        auto fresh = own_name();
        if (!fresh) return std::unexpected(fresh.error());
        PrivateFolder made;
        fs::path path = base / *fresh;
        if (make_listed(path, made.listed_, [&] { return ::mkdir(path.c_str(), 0700); }) != 0) {
            if (errno == EEXIST && !last_try) continue;
            return std::unexpected(last_error());
        }
        made.path_ = std::move(path);
        // Locked before it is marked, so a sweep never takes a folder being set up.
        made.lock_.reset(::open(made.path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made.lock_.ok() || ::flock(made.lock_.get(), LOCK_EX) != 0) {
            // A sweep took the fresh, still unlocked folder: another name.
            if (errno == ENOENT && !last_try) continue;
            return std::unexpected(last_error());
        }
        int marker = under_stop_list_lock([&] {
            return ::openat(made.lock_.get(), kMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (marker < 0) {
            // Removed while this process waited for its lock.
            if (errno == ENOENT && !last_try) continue;
            return std::unexpected(last_error());
        }
        ::close(marker);
        folder = std::move(made);
    }
    if (name.empty()) return folder;

    // A chosen name is given only to a folder already locked and marked, so
    // that name is never seen unmarked: a person may choose it too, and such
    // a folder is never swept.
    fs::path named = base / name;
    ListedPath listed;
    if (auto moved = move_to_chosen_name(folder.path_, named, folder.lock_, listed)) return std::unexpected(moved);
    folder.listed_ = std::move(listed);
    folder.path_ = std::move(named);
    return folder;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)), listed_(std::move(other.listed_)) {
    other.path_.clear();
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        listed_ = std::move(other.listed_);
        other.path_.clear();
    }
    return *this;
}

void PrivateFolder::remove() {
    // A chosen name is given up first for a fresh one of the program's own:
    // a kill while the folder goes (its marker perhaps first) then leaves a
    // folder that the next sweep takes, marked or not.
    if (!path_.empty() && !is_own_name(path_.filename().native())) {
        if (auto fresh = own_name()) {
            const fs::path to = path_.parent_path() / *fresh;
            make_listed(to, listed_,
                        [&] { return ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); });
        }
    }
    // Off the stop list only once gone; the lock goes last.
    listed_.remove();
    lock_.reset();
    path_.clear();
}

void sweep_abandoned_folders(const fs::path& base) {
    UniqueFd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return;
    std::error_code ec;
    fs::directory_iterator it(base, ec), end;
    const uid_t me = ::geteuid();
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const bool own = is_own_name(name);
        if (!own && !is_prefixed_name(name) && !is_uuid_name(name)) continue;
        UniqueFd folder(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.ok()) continue;
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0 || st.st_uid != me || (st.st_mode & 077) != 0) continue;
        const bool marked = ::faccessat(folder.get(), kMarker, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        // Our own name makes it ours even unmarked: its owner was killed
        // before marking it, or a signal's clean-up raced a thread that still
        // wrote into it. An owner still setting it up tries another name.
        // Any other folder without the marker is someone else's.
        if (!marked && !own) continue;
        // Free only when its owner is gone; held while it goes, so two sweeps never meet.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Under the stop list's lock: a folder of this process's own (a
        // thread's, not yet locked) may be on the list, and a clean-up
        // removing it beside this removal could stop halfway.
        under_stop_list_lock([&] {
            std::error_code ignored;
            fs::remove_all(base / name, ignored);
        });
    }
}

}  // namespace tavrin
