#include "util/private_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace tavrin {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "corvalen-";
// Present only while the owner holds the folder's lock.
constexpr const char* kMarker = ".corvalen-in-use";
// A folder left unmarked (killed between making and marking it, or its
// marker gone with a signal) is taken only past this age, when no owner can
// still be about to mark it.
constexpr std::time_t kUnmarkedAge = 60;

std::error_code last_error() { return {errno, std::system_category()}; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "corvalen-XXXXXX" as mkdtemp makes it.
bool is_prefixed_name(std::string_view name) { return name.size() == kPrefix.size() + 6 && name.starts_with(kPrefix); }

// A UUID in its text form, as extraction folders are named.
bool is_uuid_name(std::string_view name) {
    if (name.size() != 36) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !is_hex(name[i])) return false;
    }
    return true;
}

}  // namespace

std::expected<PrivateFolder, std::error_code> PrivateFolder::create(const fs::path& base, const std::string& name) {
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec) return std::unexpected(ec);
    sweep_abandoned_folders(base);

    PrivateFolder folder;
    if (name.empty()) {
        std::string pattern = (base / (std::string(kPrefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_error());  // mode 0700
        folder.path_ = fs::path(pattern);
    } else {
        fs::path path = base / name;
        if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(last_error());
        folder.path_ = std::move(path);
    }
    folder.listed_.emplace_back(folder.path_, true);
    // Locked before it is marked, so a sweep never takes a folder being set up.
    folder.lock_.reset(::open(folder.path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.lock_.ok() || ::flock(folder.lock_.get(), LOCK_EX) != 0) return std::unexpected(last_error());
    folder.list(folder.path_ / kMarker);
    int marker = ::openat(folder.lock_.get(), kMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker < 0) return std::unexpected(last_error());
    ::close(marker);
    return folder;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)), listed_(std::move(other.listed_)) {
    other.path_.clear();
    other.listed_.clear();
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        listed_ = std::move(other.listed_);
        other.path_.clear();
        other.listed_.clear();
    }
    return *this;
}

void PrivateFolder::list(const fs::path& inside, bool folder) { listed_.emplace_back(inside, folder); }

void PrivateFolder::remove() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Off the signal list only once gone; the lock goes last.
    listed_.clear();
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
        const bool prefixed = is_prefixed_name(name);
        if (!prefixed && !is_uuid_name(name)) continue;
        UniqueFd folder(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.ok()) continue;
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0 || st.st_uid != me || (st.st_mode & 077) != 0) continue;
        const bool marked = ::faccessat(folder.get(), kMarker, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        if (!marked && (!prefixed || std::time(nullptr) - st.st_mtime < kUnmarkedAge)) continue;
        // Free only when its owner is gone; held while it goes, so two sweeps never meet.
        if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (marked || prefixed) {
            // Our prefix names it ours even unmarked: a signal's clean-up
            // racing a thread that still wrote into it may leave it so.
            std::error_code ignored;
            fs::remove_all(base / name, ignored);
        } else {
            ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);  // only while empty
        }
    }
}

}  // namespace tavrin
