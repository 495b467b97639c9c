#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

#include <unistd.h>

#include <algorithm>
#include <array>

#include "crypto/kdf.hpp"
#include "document/pipeline.hpp"
#include "document/pipeline_io.hpp"
#include "util/regular_file.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace detail {

std::error_code last_error() { return {errno, std::system_category()}; }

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

StepError stream_too_large(std::uint64_t limit) {
    StepError e = too_large(limit);
    e.past_limit = true;
    return e;
}

std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out,
                                                      std::optional<std::uint64_t> offset) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = offset ? ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(*offset + got))
                           : ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::error_code copy_range(int from, int to, std::uint64_t to_offset, std::uint64_t length) {
    loff_t in_at = 0;
    auto out_at = static_cast<loff_t>(to_offset);
    while (length > 0) {
        ssize_t n = ::copy_file_range(from, &in_at, to, &out_at, static_cast<std::size_t>(length), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
        if (n < 0) return last_error();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        length -= static_cast<std::uint64_t>(n);
    }
    // Where the kernel cannot copy between these files: through a buffer.
    std::array<std::uint8_t, 65536> buf;
    while (length > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length));
        auto got = read_full(from, std::span(buf.data(), want), static_cast<std::uint64_t>(in_at));
        if (!got) return got.error();
        if (*got != want) return std::make_error_code(std::errc::io_error);
        std::size_t done = 0;
        while (done < want) {
            ssize_t n = ::pwrite(to, buf.data() + done, want - done, out_at + static_cast<loff_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return last_error();
            done += static_cast<std::size_t>(n);
        }
        in_at += static_cast<loff_t>(want);
        out_at += static_cast<loff_t>(want);
        length -= want;
    }
    return {};
}

}  // namespace detail

namespace {

using detail::last_error;

// File systems whose files report a size that says nothing about what a read
// gives (/proc/self/status is "regular" and 0 bytes long).
bool is_pseudo_file_system(int fd) {
    struct statfs fs {};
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
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return PlainInput(std::move(fd), std::nullopt);
    if (!S_ISREG(st.st_mode) || is_pseudo_file_system(fd.get()))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return PlainInput(std::move(fd), static_cast<std::uint64_t>(st.st_size));
}

}  // namespace tavrin
