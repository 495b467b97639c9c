#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "util/stale_temporaries.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The process umask without changing it (umask() would, racing other threads).
// Unknown without /proc: then the strictest, so that no output is ever more
// open than the umask allows.
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 077;
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

constexpr std::string_view kPartialPrefix = ".corvalen-partial-";
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kSuffixChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The hidden names below, and only those.
bool is_partial_name(std::string_view name) {
    if (name.size() != kPartialPrefix.size() + kSuffixLength || !name.starts_with(kPartialPrefix)) return false;
    return name.substr(kPartialPrefix.size()).find_first_not_of(kSuffixChars) == std::string_view::npos;
}

fs::path partial_name_in(const fs::path& dir, const std::string& suffix) {
    return dir / (std::string(kPartialPrefix) + suffix);
}

// Six characters for a hidden name of our own.
std::string random_suffix() {
    static constexpr std::string_view kChars = kSuffixChars;
    unsigned char raw[kSuffixLength];
    if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
        // Uniqueness is all that is needed here, and a taken name is retried.
        static std::atomic<unsigned> counter{0};
        unsigned v = counter++ ^ static_cast<unsigned>(::getpid()) << 8;
        for (auto& b : raw) b = static_cast<unsigned char>(v >>= 3);
    }
    std::string s;
    for (unsigned char b : raw) s.push_back(kChars[b % kChars.size()]);
    return s;
}

// File systems that decide modes themselves (FAT over FUSE, MTP, some
// network mounts) refuse a mode change; the output is written all the same,
// as `cp` would write it. The temporary was made 0600, so it is never more
// open than asked.
bool mode_change_refused(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

// A file system without a flush answers "not supported", never an I/O error.
bool flush_unsupported(int error) { return error == EINVAL || error == ENOSYS; }

// The most move_down() copies in one call: a few write-back steps.
constexpr std::uint64_t kMoveStep = 4 * WriteBack::kStep;

}  // namespace

bool rename_flags_refused(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

int rename_no_replace(const fs::path& from, const fs::path& to) {
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && rename_flags_refused(errno)) {
        // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
        rc = ::link(from.c_str(), to.c_str());
        if (rc == 0) ::unlink(from.c_str());
    }
    return rc;
}

std::expected<AtomicFile, std::error_code> AtomicFile::create(const fs::path& target) {
    if (auto ec = check_replaceable(target)) return std::unexpected(ec);
    auto file = create_in(target.parent_path());
    if (file) file->target_ = target;
    return file;
}

std::expected<AtomicFile, std::error_code> AtomicFile::create_in(const fs::path& folder) {
    fs::path dir = folder.empty() ? fs::path(".") : folder;
    // What a killed run of ours left here goes first.
    remove_stale_temporaries(dir, is_partial_name);
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // Linking it in later goes through /proc; without /proc use a name.
        if (::access(proc_fd_path(fd).c_str(), F_OK) == 0) {
            // Locked before it can have a name: held while this object lives.
            hold_temporary(fd);
            return AtomicFile(fd, {});
        }
        ::close(fd);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return std::unexpected(last_error());
    }
    return create_named(dir);
}

std::expected<AtomicFile, std::error_code> AtomicFile::create_named_in(const fs::path& folder) {
    fs::path dir = folder.empty() ? fs::path(".") : folder;
    remove_stale_temporaries(dir, is_partial_name);
    return create_named(dir);
}

std::expected<AtomicFile, std::error_code> AtomicFile::create_named(const fs::path& dir) {
    // Named here rather than by mkostemp, so the name is listed before the file exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path name = partial_name_in(dir, random_suffix());
        ListedPath listed;
        int fd = make_listed(name, listed, [&] {
            return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(last_error());
        }
        // Before anything is written: an empty file is never swept while young.
        hold_temporary(fd);
        AtomicFile file(fd, std::move(name));
        file.listed_ = std::move(listed);
        return file;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(other.fd_),
      flushed_(other.flushed_),
      mode_(other.mode_),
      temp_(std::move(other.temp_)),
      listed_(std::move(other.listed_)),
      target_(std::move(other.target_)),
      write_back_(other.write_back_) {
    other.fd_ = -1;
    other.temp_.clear();
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Removed and taken off the stop list in one step.
    listed_.remove();
    temp_.clear();
}

std::error_code AtomicFile::write(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    write_back_.appended(fd_, bytes.size());
    return {};
}

std::error_code AtomicFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (auto ec = write_held_at(offset, bytes)) return ec;
    write_back_.wrote(fd_, offset, bytes.size());
    return {};
}

std::error_code AtomicFile::write_held_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code AtomicFile::move_down(std::uint64_t from, std::uint64_t to, std::uint64_t length) {
    if (to > from) return std::make_error_code(std::errc::invalid_argument);
    const std::uint64_t step = std::min<std::uint64_t>(from - to, kMoveStep);
    std::uint64_t done = step == 0 ? length : 0;  // nothing to move
    // Where the kernel cannot copy within this file (some FUSE and network
    // file systems), through a buffer.
    bool in_kernel = true;
    std::vector<std::uint8_t> buffer;
    while (done < length) {
        const auto n = static_cast<std::size_t>(std::min(step, length - done));
        if (in_kernel) {
            auto in_at = static_cast<loff_t>(from + done), out_at = static_cast<loff_t>(to + done);
            const ssize_t got = ::copy_file_range(fd_, &in_at, fd_, &out_at, n, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                in_kernel = false;
                continue;
            }
            if (got < 0) return last_error();
            if (got == 0) return std::make_error_code(std::errc::io_error);
            write_back_.wrote(fd_, to + done, static_cast<std::uint64_t>(got));
            done += static_cast<std::uint64_t>(got);
            continue;
        }
        buffer.resize(n);
        for (std::size_t got = 0; got < n;) {
            const ssize_t r = ::pread(fd_, buffer.data() + got, n - got, static_cast<off_t>(from + done + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return last_error();
            if (r == 0) return std::make_error_code(std::errc::io_error);
            got += static_cast<std::size_t>(r);
        }
        if (auto ec = write_at(to + done, buffer)) return ec;
        done += n;
    }
    if (::ftruncate(fd_, static_cast<off_t>(to + length)) != 0) return last_error();
    return {};
}

std::error_code AtomicFile::finish(const struct stat* replaced) {
    // A file that is replaced keeps its owner, group and permission bits, as
    // truncating it in place would (a write drops set-user-ID and
    // set-group-ID there too); a new file gets the mode a plain create would
    // have. The mode is given by set_mode().
    mode_ = 0666 & ~current_umask();
    if (replaced) {
        // Only where the process may: a group we are not in is not given away.
        bool group_kept = ::fchown(fd_, replaced->st_uid, replaced->st_gid) == 0 ||
                          ::fchown(fd_, static_cast<uid_t>(-1), replaced->st_gid) == 0;
        mode_ = replaced->st_mode & 01777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
        // The group's bits were meant for the replaced file's group, not ours.
        if (!group_kept) mode_ &= ~static_cast<mode_t>(S_IRWXG);
    }
    if (::fsync(fd_) != 0 && !flush_unsupported(errno)) return last_error();
    flushed_ = true;
    return {};
}

std::error_code AtomicFile::set_mode() {
    if (::fchmod(fd_, mode_) != 0 && !mode_change_refused(errno)) return last_error();
    return {};
}

std::error_code AtomicFile::commit(bool replace) {
    auto ec = commit_to(target_, replace);
    if (ec) discard();
    return ec;
}

std::error_code AtomicFile::link_anonymous(const fs::path& target, bool replace) {
    const std::string self = proc_fd_path(fd_);
    auto link_as = [&](const fs::path& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    };
    // The target may lie in a listed folder, whose removal must see it whole.
    if (!replace) return under_stop_list_lock([&] { return link_as(target); }) == 0 ? std::error_code{} : last_error();
    // No call links over an existing name: link under a fresh hidden name
    // beside the target, then rename that over it.
    fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path staged = partial_name_in(parent, random_suffix());
        ListedPath listed;
        if (make_listed(staged, listed, [&] { return link_as(staged); }) != 0) {
            if (errno == EEXIST) continue;
            return last_error();
        }
        StopListLock lock;
        if (::rename(staged.c_str(), target.c_str()) != 0) {
            auto ec = last_error();
            listed.remove();
            return ec;
        }
        listed.unlist();
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

std::error_code AtomicFile::commit_to(const fs::path& target, bool replace) {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    struct stat replaced {};
    bool replacing = false;
    if (replace) {
        if (auto ec = check_replaceable(target)) {
            discard();
            return ec;
        }
        replacing = ::lstat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    }
    // Flushed once: an earlier try may have found its name taken (only
    // without `replace`, so no mode of a replaced file is lost).
    if (!flushed_) {
        if (auto ec = finish(replacing ? &replaced : nullptr)) {
            discard();
            return ec;
        }
    }
    // Linked in straight under the target's name, the file takes its mode
    // first. Under a temporary name it stays 0600 until it is the target, so
    // a kill in between never leaves the content open to others.
    const bool direct = temp_.empty() && !replace;
    if (direct) {
        if (auto ec = set_mode()) {
            discard();
            return ec;
        }
    }
    std::error_code ec;
    if (temp_.empty()) {
        ec = link_anonymous(target, replace);
    } else {
        StopListLock lock;
        int rc = replace ? ::rename(temp_.c_str(), target.c_str()) : rename_no_replace(temp_, target);
        if (rc != 0)
            ec = last_error();
        else
            listed_.unlist();  // in the same step: the name is now the target's
    }
    if (ec) {
        if (replace || ec != std::errc::file_exists) discard();
        return ec;
    }
    temp_.clear();
    // The content is complete and in place: a mode that cannot be set now
    // leaves it only stricter (0600).
    if (!direct) (void)set_mode();
    int rc = ::close(fd_);
    fd_ = -1;
    // The data was flushed before the move, so a late close error loses nothing.
    (void)rc;
    return {};
}

namespace {

class OutputCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "output"; }
    std::string message(int code) const override {
        if (code == static_cast<int>(OutputError::not_regular_file))
            return "Not a regular file: a link, folder, device, pipe or socket is never replaced";
        return "output error";
    }
};

}  // namespace

const std::error_category& output_category() {
    static const OutputCategory category;
    return category;
}

std::error_code make_error_code(OutputError e) { return {static_cast<int>(e), output_category()}; }

std::error_code check_replaceable(const fs::path& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return {};  // nothing there (or unreadable: the move will tell)
    if (S_ISREG(st.st_mode)) return {};
    return make_error_code(OutputError::not_regular_file);
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace tavrin
