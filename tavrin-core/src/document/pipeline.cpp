/*
 * Provides the groundwork for sealing and opening: building StepError values, reading a descriptor
 * until a buffer is full, choosing the key derivation, and opening the plain input. System errors
 * are taken from errno by last_error and, where a step is to be named, wrapped by io_failure.
 * PlainInput::open decides from the opened descriptor whether the input has a known size, is a
 * stream or is refused.
 */
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

#include <unistd.h>

#include <algorithm>

#include "crypto/kdf.hpp"
#include "document/pipeline.hpp"
#include "document/pipeline_io.hpp"
#include "util/regular_file.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace detail {

// Must be called straight after the failing system call, before another call can change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Keeps the system's code in `io` beside its converted form, so a caller can still tell one I/O
// error from another.
StepError io_failure(Step step, std::error_code ec) {
    StepError e{step};
    e.io = ec;
    e.error = convert_io_error(ec);
    return e;
}

StepError core_failure(Step step, TavrinError error) {
    StepError e{step};
    e.error = std::move(error);
    return e;
}

StepError too_large(std::uint64_t input_size) {
    StepError e{Step::TooLarge};
    e.error = ErrorKind::FileSizeTooBig;
    e.input_size = input_size;
    return e;
}

// Here `input_size` carries the limit rather than a measured length, and `past_limit` tells the
// two apart.
StepError stream_too_large(std::uint64_t limit) {
    StepError e = too_large(limit);
    e.past_limit = true;
    return e;
}

// Repeats short reads until the buffer is full or the input ends, so a count below the buffer's
// size means the end was reached. With an offset the descriptor's own position is neither used nor
// moved; without one, reading goes on from it, as pipes and sockets need.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out,
                                                      std::optional<std::uint64_t> offset) {
    std::size_t got = 0;
    while (got < out.size()) {
        // After 300 bytes from offset 1000, the next read asks for offset 1300 and fills the
        // buffer from byte 300.
        ssize_t n = offset ? ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(*offset + got))
                           : ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            // A signal that interrupts the call before any byte arrived is no failure, so the read
            // is tried again.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace detail

namespace {

using detail::last_error;

// File systems whose files report a size that says nothing about what a read
// gives (/proc/self/status is "regular" and 0 bytes long).
bool is_pseudo_file_system(int fd) {
    struct statfs fs {};
    // If the file system cannot be queried, the file is treated as an ordinary one.
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<Kdf> kdf_named(std::string_view id) {
    if (id == kKdfPbkdf2) return Kdf::Pbkdf2;
    if (id == kKdfArgon2id) return Kdf::Argon2id;
    return std::nullopt;
}

std::string_view kdf_id(Kdf kdf) { return kdf == Kdf::Pbkdf2 ? kKdfPbkdf2 : kKdfArgon2id; }

PbkdfConfig pbkdf_record(Kdf kdf) {
    // Argon2id's memory is recorded as the base-2 logarithm of its KiB.
    static_assert(1u << 12 == kArgon2MemoryKiB);
    // 12 stands for 2^12 = 4096 KiB; the assertion above stops the build if the constant changes
    // alone. PBKDF2 has no memory or lane setting, so its record leaves both empty.
    if (kdf == Kdf::Argon2id) return {std::string(kKdfArgon2id), kArgon2Passes, 12, kArgon2Lanes};
    return {std::string(kKdfPbkdf2), kPbkdf2Iterations, std::nullopt, std::nullopt};
}

Result<SecretBytes> derive_document_key(Kdf kdf, std::span<const std::uint8_t> password,
                                        std::span<const std::uint8_t> salt) {
    return kdf == Kdf::Pbkdf2 ? derive_key_pbkdf2(password, salt) : derive_key_argon2id(password, salt);
}

OutputPlan output_to(const fs::path& target, bool replace) {
    OutputPlan plan;
    plan.folder = target.parent_path();
    // Captures the target by value, since the plan may outlive the caller's path.
    plan.commit = [target, replace](AtomicFile& file) -> std::expected<fs::path, std::error_code> {
        if (auto ec = file.commit_to(target, replace)) return std::unexpected(ec);
        return target;
    };
    return plan;
}

std::expected<PlainInput, std::error_code> PlainInput::open(const fs::path& path) {
    auto opened = open_for_reading(path);
    if (!opened) return std::unexpected(opened.error());
    UniqueFd fd = std::move(*opened);
    struct stat st {};
    // Asks the open descriptor rather than the path, so the file checked is the one read even if
    // the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (S_ISFIFO(st.st_mode)) {
        // A pipe of a chunk's length lets its writer run a chunk ahead, and a
        // read take a chunk whole: with the usual 64 KiB, passing the bytes
        // took longer than sealing them. Refused (past the user's pipe
        // limits), the pipe stays as it was.
        (void)::fcntl(fd.get(), F_SETPIPE_SZ, static_cast<int>(kChunkSize));
        return PlainInput(std::move(fd), std::nullopt);
    }
    if (S_ISSOCK(st.st_mode)) return PlainInput(std::move(fd), std::nullopt);
    // The type is tested first, so devices are refused without asking for their file system.
    if (!S_ISREG(st.st_mode) || is_pseudo_file_system(fd.get()))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The size is that at the time of opening; the file may still change before it is read.
    return PlainInput(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace tavrin
