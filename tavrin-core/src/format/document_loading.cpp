/*
 * Finds where the JSON object at the front of a file ends and loads the document from it. Each
 * kind of source wraps its own read call in a small reader, and one shared loop feeds the blocks
 * to a byte scanner that carries its state from block to block. Loading scans first: if the object
 * closes inside the scan window, only those bytes are read again and parsed, otherwise the whole
 * file is, up to a size limit. The scan moves the source's read position, so each pass over the
 * file starts with a seek to the start.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "format/tavrin_doc.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tavrin {
namespace {

// Finds where the leading JSON object ends. Works on raw bytes: no byte of a
// multi-byte UTF-8 sequence is one of the four it reacts to. A backslash skips
// the next byte outside strings too, and a brace before the first "{" counts.
class HeaderScanner {
public:
    // Examines one block; returns the header length once the object closes.
    std::optional<std::uint64_t> feed(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            char c = data[i];
            // Tested before the quote and brace cases, so in `"a\"}"` the escaped quote does not
            // end the string and the brace stays uncounted. The flag outlives the call, which
            // covers a backslash that is the last byte of a block.
            if (escape_next_) {
                escape_next_ = false;
            } else if (c == '"') {
                in_string_ = !in_string_;
            } else if (c == '\\') {
                escape_next_ = true;
            } else if (in_string_) {
                // inside a string
            } else if (c == '}') {
                --depth_;
                // For `{"a":{}}` the depth goes 1, 2, 1, 0 and the last brace is at index 7, so
                // the result is 8: a length that includes the closing brace, counted from the
                // first byte of the first block.
                if (depth_ == 0 && seen_open_) return examined_ + i + 1;
            } else if (c == '{') {
                ++depth_;
                seen_open_ = true;
            }
        }
        examined_ += n;
        return std::nullopt;
    }
    std::uint64_t examined() const { return examined_; }
    std::size_t next_read_size() const {
        // Asking for no more than the rest of the window keeps `examined_` from passing the limit,
        // so the subtraction cannot wrap.
        return static_cast<std::size_t>(std::min<std::uint64_t>(HEADER_SCAN_BLOCK, HEADER_SCAN_LIMIT - examined_));
    }
    bool window_used_up() const { return examined_ >= HEADER_SCAN_LIMIT; }

private:
    bool in_string_ = false;
    bool escape_next_ = false;
    // Signed, because a closing brace may come first: `}{}` gives -1, 0, -1 and reports no end.
    std::int32_t depth_ = 0;
    bool seen_open_ = false;
    std::uint64_t examined_ = 0;
};

// Drives the scan over a reader: `read(buf, n)` gives the bytes read, 0 at the
// end of the file, or an error.
template <class ReadFn>
Result<std::optional<std::uint64_t>> scan(ReadFn&& read) {
    // An empty optional means that the source ended or the window ran out before the object
    // closed; only a failed read is an error.
    HeaderScanner scanner;
    std::array<char, HEADER_SCAN_BLOCK> block;
    while (!scanner.window_used_up()) {
        Result<std::size_t> got = read(block.data(), scanner.next_read_size());
        if (!got) return fail(got.error());
        if (*got == 0) return std::nullopt;
        if (auto end = scanner.feed(block.data(), *got)) return end;
    }
    return std::nullopt;
}

// Makes one successful read, which may be short; only an interrupted call is repeated.
Result<std::size_t> read_some(int fd, char* buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return fail(convert_io_error(errno));
    }
}

Status seek_start(int fd) {
    if (::lseek(fd, 0, SEEK_SET) < 0) return fail(convert_io_error(errno));
    return {};
}

Result<UniqueFd> open_read_only(const std::filesystem::path& path) {
    auto fd = open_for_reading(path);
    if (!fd) return fail(convert_io_error(fd.error()));
    return Result<UniqueFd>(std::in_place, std::move(*fd));
}

}  // namespace

// Cut to the same window as the file scans, so an object that closes beyond it is not found here
// either.
std::optional<std::uint64_t> find_header_end_in(std::string_view bytes) {
    HeaderScanner scanner;
    return scanner.feed(bytes.data(),
                        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), HEADER_SCAN_LIMIT)));
}

// Leaves the descriptor behind the last block read, often well past the header, so a caller that
// wants the bytes must seek again.
Result<std::optional<std::uint64_t>> find_header_end(int fd) {
    if (auto s = seek_start(fd); !s) return fail(s.error());
    return scan([fd](char* buf, std::size_t n) { return read_some(fd, buf, n); });
}

Result<std::optional<std::uint64_t>> find_header_end(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return fail(convert_io_error(errno));
    return scan([file](char* buf, std::size_t n) -> Result<std::size_t> {
        std::size_t got = std::fread(buf, 1, n, file);
        // Bytes that arrived before an error are scanned first, since the error is looked at only
        // when nothing came. EIO stands in where `errno` is 0, as C does not require `fread` to
        // set it.
        if (got == 0 && std::ferror(file)) return fail(convert_io_error(errno ? errno : EIO));
        return got;
    });
}

Result<std::optional<std::uint64_t>> find_header_end(std::istream& in) {
    // Must come before the seek: a short read in an earlier use leaves the fail bit set, and
    // `seekg` does nothing then.
    in.clear();
    in.seekg(0);
    if (!in) return fail(io_error_text("failed to seek to the start of the file"));
    return scan([&in](char* buf, std::size_t n) -> Result<std::size_t> {
        in.read(buf, static_cast<std::streamsize>(n));
        if (in.bad()) return fail(io_error_text("failed to read the file"));
        auto got = static_cast<std::size_t>(in.gcount());
        if (in.eof()) in.clear();  // a later call returns 0 and ends the scan
        return got;
    });
}

Result<std::optional<std::uint64_t>> find_header_end(const std::filesystem::path& path) {
    auto file = open_read_only(path);
    if (!file) return fail(file.error());
    return find_header_end(file->get());
}

Result<TavrinDoc> load_document(const std::filesystem::path& path) {
    auto file = open_read_only(path);
    if (!file) return fail(file.error());
    const int fd = file->get();

    auto header = find_header_end(fd);
    if (!header) return fail(header.error());

    if (*header) {
        // Read the header bytes again; the payload behind them stays on disk.
        std::string text(static_cast<std::size_t>(**header), '\0');
        if (auto s = seek_start(fd); !s) return fail(s.error());
        std::size_t filled = 0;
        while (filled < text.size()) {
            auto got = read_some(fd, text.data() + filled, text.size() - filled);
            if (!got) return fail(got.error());
            // The scan saw this many bytes, so an early end means the file has become shorter
            // since.
            if (*got == 0) return fail(io_error_text("failed to fill whole buffer"));
            filled += *got;
        }
        return parse_document(text);
    }

    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(convert_io_error(errno));
    if (static_cast<std::uint64_t>(st.st_size) > WHOLE_DOCUMENT_LIMIT)
        return fail(ErrorKind::InvalidEncryptedFileFormat);
    if (auto s = seek_start(fd); !s) return fail(s.error());
    // Read to the end, but never more than the limit: the file may grow meanwhile.
    std::string text(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        // A full buffer would make the next read ask for 0 bytes and look like the end of the
        // file. With a size of 100 the buffer starts at 101, so an unchanged file needs no growth.
        // Growth stops at the limit plus one, which is enough for the check below to notice a file
        // that is too long.
        if (filled == text.size())
            text.resize(std::min<std::size_t>(text.size() * 2, static_cast<std::size_t>(WHOLE_DOCUMENT_LIMIT) + 1));
        auto got = read_some(fd, text.data() + filled, text.size() - filled);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        filled += *got;
        if (filled > WHOLE_DOCUMENT_LIMIT) return fail(ErrorKind::InvalidEncryptedFileFormat);
    }
    // Drops the unused zero bytes, which would otherwise follow the JSON text into the parser.
    text.resize(filled);
    if (!is_valid_utf8(text)) return fail(io_error_text("stream did not contain valid UTF-8"));
    return parse_document(text);
}

}  // namespace tavrin
