/*
 * Implements output files as a temporary file that is written, finished and then renamed to its
 * final name. An object owns a descriptor and a temporary path, and -1 and an empty path mark each
 * as given up. The commit calls set the mode, sync and close before renaming, so the final name
 * appears only with complete contents.
 */
#include "gui/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "gui/output_naming.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// The umask without setting it (umask() would race other threads).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // For a line "Umask:\t0022" the text after the colon is read as octal, the tab being
        // skipped, and gives 022; a plain create then yields 0666 & ~022 = 0644.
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

std::expected<OutputFile, std::error_code> OutputFile::create_in(const fs::path& folder) {
    fs::path dir = folder.empty() ? fs::path(".") : folder;
    // The same folder as the target keeps the later rename within one file system. mkostemp
    // overwrites the X's in this string, which then holds the real name.
    std::string pattern = (dir / ".corvalen-partial-XXXXXX").string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    return OutputFile(fd, fs::path(pattern));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(other.fd_), temp_(std::move(other.temp_)) {
    // Leaves the source with nothing to close or unlink, so its destructor cannot remove the file
    // now owned here.
    other.fd_ = -1;
    other.temp_.clear();
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
}

std::error_code OutputFile::write(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A short write just advances: 10 bytes with 4 written leave 6 for the next round.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code OutputFile::finish() {
    if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
    // mkostemp made the file 0600; give it the mode a plain create would.
    if (::fchmod(fd_, 0666 & ~current_umask()) != 0 || ::fsync(fd_) != 0) return last_error();
    int rc = ::close(fd_);
    // Cleared even when close fails, because Linux has released the number by then and a second
    // close could hit another thread's file.
    fd_ = -1;
    return rc == 0 ? std::error_code{} : last_error();
}

std::error_code OutputFile::commit_replace(const fs::path& target) {
    if (auto ec = finish()) {
        discard();
        return ec;
    }
    if (::rename(temp_.c_str(), target.c_str()) != 0) {
        // Read before discard, whose own calls may change errno.
        auto ec = last_error();
        discard();
        return ec;
    }
    temp_.clear();
    return {};
}

std::expected<fs::path, std::error_code> OutputFile::commit_first_free(const std::vector<fs::path>& candidates) {
    if (auto ec = finish()) {
        discard();
        return std::unexpected(ec);
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const bool last = i + 1 == candidates.size();
        // Names seen taken are passed over; the last one is always tried.
        if (!last && output_name_taken(candidates[i])) continue;
        if (rename_no_replace(temp_, candidates[i]) == 0) {
            temp_.clear();
            return candidates[i];
        }
        // EEXIST means the name was taken since the check, so the next candidate is tried; any
        // other error would not improve with another name.
        if (errno != EEXIST) {
            auto ec = last_error();
            discard();
            return std::unexpected(ec);
        }
    }
    // Also reached with an empty candidate list.
    discard();
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace corvalen::gui
