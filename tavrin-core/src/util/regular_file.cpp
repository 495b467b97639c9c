/*
 * Opens files for reading, either any path or regular files only, and gives an open descriptor a
 * path name that both openers accept. Each opener first asks duplicate_named whether the path is
 * such a name that must be resolved without /proc, and otherwise opens it normally, retrying when
 * a signal interrupts.
 */
#include "util/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

namespace tavrin {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code kind_error(mode_t mode) {
    return std::make_error_code(S_ISDIR(mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
}

constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";

// Where /proc is not mounted, what opening a path_of_open_file() name gives
// through it: that very descriptor, duplicated and read from its start. -1
// for any other path, where /proc is mounted, or for a descriptor not open:
// the path is then opened as it is.
int duplicate_named(const std::filesystem::path& path) {
    const std::string_view name = path.native();
    if (!name.starts_with(kOwnDescriptors)) return -1;
    const std::string_view digits = name.substr(kOwnDescriptors.size());
    int number = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The rest of the name must be a number and nothing else: "/proc/self/fd/7" gives 7, while
    // "/proc/self/fd/7/x" gives -1.
    if (ec != std::errc{} || end != digits.data() + digits.size() || number < 0) return -1;
    if (::access("/proc/self", F_OK) == 0) return -1;
    const int copy = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
    // A duplicate shares its file offset with the original, so this rewinds both.
    if (copy >= 0) ::lseek(copy, 0, SEEK_SET);
    return copy;
}

}  // namespace

std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path) {
    struct stat st {};
    UniqueFd fd(duplicate_named(path));
    if (!fd.ok()) {
        // Checked before opening, because merely opening a device or FIFO can have effects of its
        // own.
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
        if (!S_ISREG(st.st_mode)) return std::unexpected(kind_error(st.st_mode));
        int raw;
        do {
            // O_NONBLOCK keeps the open from hanging should a FIFO take the path's place after the
            // check above.
            raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (raw < 0 && errno == EINTR);
        if (raw < 0) return std::unexpected(last_error());
        fd.reset(raw);
    }
    // Asks the descriptor itself, since the path may have changed since stat(); for a duplicated
    // descriptor this is the only check.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISREG(st.st_mode)) return std::unexpected(kind_error(st.st_mode));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
    return fd;
}

// The name carries just the descriptor's number, so fd must stay open for as long as the name is
// used.
std::filesystem::path path_of_open_file(const UniqueFd& fd) {
    return std::string(kOwnDescriptors) + std::to_string(fd.get());
}

std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path) {
    UniqueFd fd(duplicate_named(path));
    if (fd.ok()) return fd;
    int raw;
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(last_error());
    fd.reset(raw);
    return fd;
}

}  // namespace tavrin
