#include "cli/stream_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/unique_fd.hpp"

namespace corvalen::cli {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

fs::path temporary_folder() {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : folder;
}

// A file without a name, so that nothing is left behind whatever ends the run.
std::expected<tavrin::UniqueFd, std::error_code> nameless_file() {
    const fs::path folder = temporary_folder();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return tavrin::UniqueFd(fd);
    // Not every file system has O_TMPFILE: a unique name, removed at once.
    std::string name = (folder / "corvalen-input-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(last_error());
    ::unlink(name.c_str());
    return tavrin::UniqueFd(fd);
}

// The largest plaintext whose document opens again.
std::uint64_t largest_fitting(const tavrin::TavrinDoc& doc) {
    std::uint64_t lo = tavrin::kOnePieceLimit, hi = std::uint64_t{1} << 40;
    while (lo + 1 < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (tavrin::document_fits(doc, mid) ? lo : hi) = mid;
    }
    return lo;
}

// Copies until the end of `from` or until `most` bytes are copied.
std::expected<void, std::error_code> copy_some(int from, int to, std::uint64_t most) {
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t total = 0; total < most;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), most - total));
        const ssize_t n = ::read(from, buffer.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(last_error());
        if (n == 0) return {};
        total += static_cast<std::uint64_t>(n);
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::unexpected(last_error());
            done += w;
        }
    }
    return {};
}

}  // namespace

std::expected<tavrin::PlainInput, std::error_code> open_whole_input(const fs::path& path,
                                                                    const tavrin::TavrinDoc& doc) {
    auto in = tavrin::PlainInput::open(path);
    if (!in || in->known_size()) return in;
    auto spool = nameless_file();
    if (!spool) return std::unexpected(spool.error());
    if (auto copied = copy_some(in->fd(), spool->get(), largest_fitting(doc) + 1); !copied)
        return std::unexpected(copied.error());
    // Opened again through its descriptor: a regular file of known length.
    return tavrin::PlainInput::open("/proc/self/fd/" + std::to_string(spool->get()));
}

}  // namespace corvalen::cli
