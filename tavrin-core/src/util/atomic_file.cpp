#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

namespace tavrin {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The process umask without changing it (umask() would, racing other threads).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    return 022;
}

}  // namespace

int rename_no_replace(const fs::path& from, const fs::path& to) {
    int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
        rc = ::link(from.c_str(), to.c_str());
        if (rc == 0) ::unlink(from.c_str());
    }
    return rc;
}

std::expected<AtomicFile, std::error_code> AtomicFile::create(const fs::path& target) {
    auto file = create_in(target.parent_path());
    if (file) file->target_ = target;
    return file;
}

std::expected<AtomicFile, std::error_code> AtomicFile::create_in(const fs::path& folder) {
    fs::path dir = folder.empty() ? fs::path(".") : folder;
    std::string pattern = (dir / ".corvalen-partial-XXXXXX").string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return AtomicFile(fd, fs::path(pattern), {});
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(other.fd_), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
    other.fd_ = -1;
    other.temp_.clear();
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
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
    return {};
}

std::error_code AtomicFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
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

std::error_code AtomicFile::finish() {
    // mkostemp made the file 0600; give it the mode a plain create would have.
    if (::fchmod(fd_, 0666 & ~current_umask()) != 0 || ::fsync(fd_) != 0) return last_error();
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? std::error_code{} : last_error();
}

std::error_code AtomicFile::commit(bool replace) {
    auto ec = commit_to(target_, replace);
    if (ec) discard();
    return ec;
}

std::error_code AtomicFile::commit_to(const fs::path& target, bool replace) {
    // A closed descriptor with the temporary file still there: flushed by an
    // earlier try whose name was taken.
    if (fd_ >= 0) {
        if (auto ec = finish()) {
            discard();
            return ec;
        }
    } else if (temp_.empty()) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    int rc = replace ? ::rename(temp_.c_str(), target.c_str()) : rename_no_replace(temp_, target);
    if (rc != 0) {
        auto ec = last_error();
        if (replace || ec != std::errc::file_exists) discard();
        return ec;
    }
    temp_.clear();
    return {};
}

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace tavrin
