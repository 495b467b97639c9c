/*
 * Takes a .cry document out of a zip archive and packs one into a new archive. For reading,
 * extract_cry_from_zip makes a private folder, extract_into finds the one matching entry in the
 * central directory, and extract_entry streams it through copy_entry and decode_entry into a file
 * there, then compares size and CRC-32. For writing, zip_cry_file_into puts down a provisional
 * local header, deflates the document behind it, goes back to fill in the header and appends the
 * directory. zip_cry_file runs that on an AtomicFile, which it commits last.
 */
#include "zip/zip_container.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "crypto/random.hpp"
#include "util/atomic_file.hpp"
#include "util/regular_file.hpp"
#include "util/signal_cleanup.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "zip/central_directory.hpp"
#include "zip/entry_decoders.hpp"

namespace corvalen {
namespace fs = std::filesystem;
using tavrin::ErrorKind;
using tavrin::fail;
using tavrin::Result;
using tavrin::TavrinError;

namespace {

constexpr std::size_t kCopyBlock = 65536;

// Reads errno, so call it straight after the failing call, before anything else can change it.
TavrinError errno_error() { return tavrin::convert_io_error(errno); }

// A read that failed says nothing about the archive's format.
TavrinError archive_error(const zip::ArchiveError& e) {
    if (e.io) return tavrin::convert_io_error(e.io);
    return ErrorKind::InvalidEncryptedFileFormat;
}

bool ends_with_cry(std::string_view name) {
    // Unicode lower-casing maps no non-ASCII character onto 'c', 'r' or 'y',
    // so an ASCII comparison of the suffix gives the same answer.
    if (name.size() < 4) return false;
    // The name ".cry" alone passes, as do "Doc.CRY" and "a/b.Cry"; "doccry" fails for want of the
    // dot.
    std::string_view tail = name.substr(name.size() - 4);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return tail[0] == '.' && lower(tail[1]) == 'c' && lower(tail[2]) == 'r' && lower(tail[3]) == 'y';
}

bool is_regular(const zip::CentralEntry& e) {
    // A trailing separator is how zip marks a folder; a backslash counts too, as
    // contained_components splits at both.
    if (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\')) return false;
    // Only a link's mode says "not a file": tools store pipe, device and
    // folder modes for entries they wrote as files (a streamed "zip -" among
    // them), and the entry is always written out as a plain file.
    return !(e.made_on_unix() && (e.unix_mode() & 0170000u) == 0120000u);
}

// Has to list the same methods as the switch in decode_entry, or an archive accepted here would
// fail later, during extraction.
bool method_supported(std::uint16_t m) {
    using namespace zip;
    return m == kMethodStored || m == kMethodDeflate || m == kMethodDeflate64 || m == kMethodBzip2 ||
           m == kMethodLzma || m == kMethodZstd || m == kMethodXz;
}

// The name split at either separator, with "." dropped and ".." resolved;
// nullopt when it is absolute, has a drive or root, or climbs out.
std::optional<std::vector<std::string>> contained_components(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
    // "C:doc.cry" is refused although it would be an ordinary file name on Unix.
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
    // A NUL would cut the path short once it is handed to open or mkdir as a C string.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "a/../b.cry" pushes "a", drops it again and ends as just "b.cry". After the last part
    // `start` becomes size + 1, which ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            // With nothing left to drop, the name would leave the folder: "../x.cry" stops at its
            // first part, "a/../../x.cry" at its third.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    // Names such as "." or "a/.." leave no file to write. Callers rely on a returned list never
    // being empty when they take its last part.
    if (parts.empty()) return std::nullopt;
    return parts;
}

// Receives the decompressed bytes of the document entry and stops them at
// the declared size or the cap, whichever is smaller, whatever the header said.
class EntryWriter {
public:
    // The descriptor is borrowed: extract_entry keeps it and closes it.
    EntryWriter(int fd, std::uint64_t declared) : fd_(fd), limit_(std::min(declared, MAX_CRY_ENTRY_SIZE)) {}

    // Returns nullopt on success. Count and checksum are updated before the write, so after an
    // error they may run ahead of the file; the extraction is given up then anyway.
    std::optional<TavrinError> put(std::span<const std::uint8_t> bytes) {
        // written_ never passes limit_, so the subtraction cannot wrap. With a limit of 1000 and
        // 900 written, a block of 101 bytes is refused whole and none of it reaches the file.
        if (bytes.size() > limit_ - written_) return TavrinError(ErrorKind::FileSizeTooBig);
        written_ += bytes.size();
        crc_ = ::crc32(crc_, bytes.data(), static_cast<uInt>(bytes.size()));
        const std::uint8_t* p = bytes.data();
        std::size_t left = bytes.size();
        // write may take only part of the block, and a signal may interrupt it; the loop carries
        // on from where it stopped.
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno_error();
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        return std::nullopt;
    }
    std::uint64_t written() const { return written_; }
    std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }

private:
    int fd_;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
    uLong crc_ = ::crc32(0, nullptr, 0);
};

// Keeps the first bytes of an entry and then stops its decoder.
class EntryStart {
public:
    static constexpr std::size_t kSize = 4;
    // The error returned once four bytes are in is the stop signal: copy_entry's sink turns it
    // into false, which ends the decoder. Blocks of 3 and then 10 bytes contribute 3 and 1.
    std::optional<TavrinError> put(std::span<const std::uint8_t> bytes) {
        const std::size_t take = std::min(bytes.size(), kSize - filled_);
        std::copy_n(bytes.begin(), take, bytes_.begin() + static_cast<std::ptrdiff_t>(filled_));
        filled_ += take;
        if (filled_ == kSize) return TavrinError::io("enough read");
        return std::nullopt;
    }
    // An entry shorter than four bytes never matches, whatever it holds.
    bool is(const std::array<std::uint8_t, kSize>& magic) const { return filled_ == kSize && bytes_ == magic; }

private:
    std::array<std::uint8_t, kSize> bytes_{};
    std::size_t filled_ = 0;
};

// Decompresses the entry's data, read from where its local header says.
template <class Writer>
tavrin::Status copy_entry(int zip_fd, const zip::CentralEntry& e, Writer& out) {
    auto offset = zip::local_data_offset(zip_fd, e);
    if (!offset) return fail(archive_error(offset.error()));
    std::uint64_t pos = *offset, left = e.compressed_size;
    // decode_entry reports only a status, so whichever callback fails leaves its actual cause here
    // for the code after the call.
    std::optional<TavrinError> error;
    // pread works at an explicit position and leaves the descriptor's own offset alone, so
    // is_apple_double and extract_entry can read the same entry in turn. `left` keeps reads within
    // the entry's compressed data.
    zip::ByteSource source = [&](std::span<std::uint8_t> buf) -> std::ptrdiff_t {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left));
        // Returning 0 tells the decoder that the entry's data is complete.
        if (want == 0) return 0;
        ssize_t n;
        do {
            n = ::pread(zip_fd, buf.data(), want, static_cast<off_t>(pos));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = errno_error();
            return -1;
        }
        // The archive file itself ran out while the entry still had bytes due, so this is a
        // failure and not a normal end.
        if (n == 0) {
            error = TavrinError::io("zip entry data ends before its declared size");
            return -1;
        }
        pos += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
        return n;
    };
    zip::ByteSink sink = [&](std::span<const std::uint8_t> bytes) {
        error = out.put(bytes);
        return !error.has_value();
    };
    auto r = zip::decode_entry(e.method, e.uncompressed_size, source, sink);
    // Checked ahead of the decoder's status, which cannot carry a write error or a size refusal.
    if (error) return fail(*error);
    if (r.status == zip::InflateStatus::TooLarge) return fail(TavrinError::io("zip entry refused: " + r.message));
    if (r.status != zip::InflateStatus::Ok) return fail(TavrinError::io("invalid zip entry data: " + r.message));
    return {};
}

// A Mac's archiver writes each file's extended attributes as an AppleDouble
// entry ("__MACOSX/._doc.cry", or "._doc.cry" beside it): metadata, never a
// document. Only its magic number tells it from a document so named.
bool is_apple_double(int zip_fd, const zip::CentralEntry& e) {
    constexpr std::string_view kFolder = "__MACOSX";
    const std::string_view name = e.name;
    const std::size_t cut = name.find_last_of("/\\");
    const std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
    // The separator after the folder name is required, so "__MACOSXdoc.cry" is not taken to lie
    // inside it.
    const bool in_folder = name.size() > kFolder.size() && name.starts_with(kFolder) &&
                           (name[kFolder.size()] == '/' || name[kFolder.size()] == '\\');
    // The name test comes first, so ordinary documents are not decoded an extra time just to look
    // at their first bytes.
    if (!in_folder && !last.starts_with("._")) return false;
    // copy_entry ends in an error both when four bytes have arrived and when the data is broken,
    // so its status is dropped. Unreadable data fails the magic test, and the entry is then
    // handled as a document, where extraction reports the problem.
    EntryStart start;
    (void)copy_entry(zip_fd, e, start);
    return start.is({0x00, 0x05, 0x16, 0x07});
}

// Fails if `dest` is a symbolic link, and creates the file for its owner alone. After an error a
// partial file may stay behind; it goes when the extraction folder is removed.
tavrin::Status extract_entry(int zip_fd, const zip::CentralEntry& e, const fs::path& dest) {
    // Inside the listed folder: made where its removal sees it whole.
    int fd = tavrin::under_stop_list_lock(
        [&] { return ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) return fail(errno_error());
    tavrin::UniqueFd out(fd);
    EntryWriter writer(out.get(), e.uncompressed_size);
    if (auto copied = copy_entry(zip_fd, e, writer); !copied) return copied;
    // EntryWriter stops only surplus bytes, so an entry that yields 990 of 1000 declared bytes is
    // noticed here.
    if (writer.crc() != e.crc32 || writer.written() != e.uncompressed_size)
        return fail(TavrinError::io("zip entry does not match its checksum or size"));
    // release comes first so that UniqueFd does not close the descriptor a second time. close is
    // checked because it can report a write error that came late.
    if (::close(out.release()) != 0) return fail(errno_error());
    return {};
}

Result<fs::path> extract_into(const fs::path& zip_path, tavrin::PrivateFolder& folder) {
    auto zip_fd = tavrin::open_regular_file(zip_path);
    if (!zip_fd) return fail(tavrin::convert_io_error(zip_fd.error()));
    auto entries = zip::read_central_directory(zip_fd->get());
    if (!entries) return fail(archive_error(entries.error()));

    std::optional<fs::path> extracted;
    for (const auto& e : *entries) {
        // Every entry must be readable, so an encrypted one anywhere fails.
        if (e.encrypted() || !method_supported(e.method)) return fail(ErrorKind::InvalidEncryptedFileFormat);
        if (!is_regular(e) || !ends_with_cry(e.name)) continue;
        if (is_apple_double(zip_fd->get(), e)) continue;
        // The loop runs on after a document was extracted, since a second one makes the choice
        // ambiguous and the whole archive is refused.
        if (extracted) return fail(ErrorKind::InvalidEncryptedFileFormat);
        // The declared size is refused before any folder or file is made; EntryWriter then holds
        // the real output to it.
        if (e.uncompressed_size > MAX_CRY_ENTRY_SIZE) return fail(ErrorKind::FileSizeTooBig);
        auto parts = contained_components(e.name);
        if (!parts) return fail(ErrorKind::InvalidEncryptedFileFormat);
        fs::path dest = folder.path();
        // Creates the parents one level at a time and leaves the last part for the file:
        // "a/b/doc.cry" makes "a", then "a/b".
        for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
            dest /= (*parts)[i];
            if (tavrin::under_stop_list_lock([&] { return ::mkdir(dest.c_str(), 0700); }) != 0 && errno != EEXIST)
                return fail(errno_error());
        }
        dest /= parts->back();
        if (auto r = extract_entry(zip_fd->get(), e, dest); !r) return fail(r.error());
        extracted = dest;
    }
    if (!extracted) return fail(ErrorKind::InvalidEncryptedFileFormat);
    return *extracted;
}

// Zip local and central records, little-endian.
void put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4B 03 04, which begin with "PK".
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

struct DosTime {
    std::uint16_t time, date;
};

DosTime dos_time_utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The DOS date has seven bits for years since 1980, so it covers 1980 to 2107. A clock outside
    // that range, or one that cannot be read, gets the earliest date.
    if (now == static_cast<std::time_t>(-1) || !gmtime_r(&now, &tm) || tm.tm_year + 1900 < 1980 ||
        tm.tm_year + 1900 > 2107)
        return {0, (1 << 5) | 1};  // 1980-01-01 00:00:00
    // Seconds are kept in steps of two: 13:45:30 becomes 13<<11 | 45<<5 | 15 = 28079, and 13:45:31
    // gives the same. For the date, 2024-03-05 becomes 44<<9 | 3<<5 | 5 = 22629.
    return {static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2),
            static_cast<std::uint16_t>((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday)};
}

// The three numbers stay zero until the data has been compressed; the name must not change between
// the two local headers built from it.
struct EntryInfo {
    std::string name;
    DosTime when;
    std::uint32_t crc = 0, csize = 0, usize = 0;
};

// From "version needed" to the extra field's length, both headers hold the same.
void put_shared_fields(std::vector<std::uint8_t>& b, const EntryInfo& e) {
    bool utf8 = std::any_of(e.name.begin(), e.name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    put16(b, 20);                 // version needed: Deflate
    put16(b, utf8 ? 0x0800 : 0);  // names beyond ASCII are flagged as UTF-8
    // Method 8 is Deflate, matching the raw stream that zip_cry_file_into writes.
    put16(b, 8);
    put16(b, e.when.time);
    put16(b, e.when.date);
    put32(b, e.crc);
    put32(b, e.csize);
    put32(b, e.usize);
    put16(b, static_cast<std::uint32_t>(e.name.size()));
    put16(b, 0);
}

// The length depends on the name alone, 30 bytes plus the name, so "doc.cry" gives 37. That is
// what lets the finished header overwrite the provisional one exactly.
std::vector<std::uint8_t> local_header(const EntryInfo& e) {
    std::vector<std::uint8_t> b;
    put32(b, 0x04034b50);
    put_shared_fields(b, e);
    b.insert(b.end(), e.name.begin(), e.name.end());
    return b;
}

std::vector<std::uint8_t> central_and_end(const EntryInfo& e, std::uint32_t dir_offset) {
    std::vector<std::uint8_t> b;
    put32(b, 0x02014b50);
    // The high byte 3 names Unix as the host, which makes readers take the mode from the external
    // attributes below; 20 stands for version 2.0 of the format.
    put16(b, 3 << 8 | 20);  // made by Unix
    put_shared_fields(b, e);
    // Comment length, disk number and internal attributes, all zero.
    put16(b, 0);
    put16(b, 0);
    put16(b, 0);
    put32(b, 0100644u << 16);  // regular file, rw-r--r--
    put32(b, 0);               // local header at the start
    b.insert(b.end(), e.name.begin(), e.name.end());
    // Taken before the end record is appended, because the size must cover the directory entry
    // alone: 46 bytes plus the name.
    std::uint32_t dir_size = static_cast<std::uint32_t>(b.size());
    put32(b, 0x06054b50);
    put16(b, 0);
    put16(b, 0);
    // The entry count appears twice: for this disk and for the whole archive.
    put16(b, 1);
    put16(b, 1);
    put32(b, dir_size);
    put32(b, dir_offset);
    put16(b, 0);
    return b;
}

// No Zip64 records are written, so sizes and the directory offset must fit in 32 bits; anything
// larger ends with this text.
constexpr const char* kTooLarge = "Large file option has not been set";

}  // namespace

Result<bool> is_zip_file(const fs::path& path) {
    // Only a regular file is opened: a pipe would hold the open for ever.
    auto opened = tavrin::open_regular_file(path);
    if (!opened) return fail(tavrin::convert_io_error(opened.error()));
    const tavrin::UniqueFd& fd = *opened;
    std::array<std::uint8_t, 4> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_error());
        // A file shorter than four bytes is an error, not a "no", so callers have to handle both.
        if (n == 0) return fail(TavrinError::io("failed to fill whole buffer"));
        got += static_cast<std::size_t>(n);
    }
    return std::memcmp(head.data(), ZIP_SIGNATURE, 4) == 0;
}

Result<ExtractedDocument> extract_cry_from_zip(const fs::path& zip_path, const fs::path& temp_base) {
    // Private: the folder sits in the shared temporary folder.
    auto folder = tavrin::PrivateFolder::create(temp_base, tavrin::generate_uuid_v4());
    if (!folder) return fail(tavrin::convert_io_error(folder.error()));
    ExtractedDocument held;
    // Handed over before extraction starts, so that each later return, good or bad, has an owner
    // for the folder.
    held.folder_ = std::move(*folder);
    auto path = extract_into(zip_path, held.folder_);
    if (!path) return fail(path.error());  // `held` removes the folder
    // The path lies inside the folder that `held` owns, so the file is there only as long as the
    // returned object keeps that folder.
    held.path_ = std::move(*path);
    return held;
}

std::expected<void, std::string> zip_cry_file_into(const fs::path& cry_path, tavrin::AtomicFile& out) {
    return zip_cry_file_into(cry_path, cry_path.filename().string(), out);
}

std::expected<void, std::string> zip_cry_file_into(const fs::path& cry_path, const std::string& entry_name,
                                                   tavrin::AtomicFile& out) {
    EntryInfo info;
    info.name = entry_name;
    // Valid UTF-8 is required because put_shared_fields flags names beyond ASCII as UTF-8.
    if (info.name.empty() || info.name == "." || info.name == ".." || !tavrin::is_valid_utf8(info.name))
        return std::unexpected("Invalid .cry filename");

    tavrin::UniqueFd in(::open(cry_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return std::unexpected(tavrin::convert_io_error(errno).text());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return std::unexpected(tavrin::convert_io_error(errno).text());
    // Turns away an oversized file before anything is written. The read loop counts again, as the
    // file may grow in the meantime.
    if (static_cast<std::uint64_t>(st.st_size) > 0xFFFFFFFFu) return std::unexpected(kTooLarge);

    info.when = dos_time_utc_now();
    // Written with zero checksum and sizes to reserve the space. `out` must be empty at this
    // point: the header is later rewritten at offset 0, and the directory entry points there.
    auto header = local_header(info);
    if (auto ec = out.write(header)) return std::unexpected(tavrin::convert_io_error(ec).text());

    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected(zs.msg ? zs.msg : "deflate initialisation failed");
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);
    std::vector<std::uint8_t> inbuf(kCopyBlock), outbuf(kCopyBlock);
    std::uint64_t usize = 0, csize = 0;
    uLong crc = ::crc32(0, nullptr, 0);
    // Reading 0 bytes does not leave the loop at once: that round still calls deflate with
    // Z_FINISH. An empty document therefore also gets a complete Deflate stream.
    for (bool done = false; !done;) {
        ssize_t n = ::read(in.get(), inbuf.data(), inbuf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(tavrin::convert_io_error(errno).text());
        done = n == 0;
        usize += static_cast<std::uint64_t>(n);
        if (usize > 0xFFFFFFFFu) return std::unexpected(kTooLarge);
        crc = ::crc32(crc, inbuf.data(), static_cast<uInt>(n));
        zs.next_in = inbuf.data();
        zs.avail_in = static_cast<uInt>(n);
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room. If nothing was waiting after all, it returns Z_BUF_ERROR with no output,
        // which is harmless and so is not treated as a failure.
        do {
            zs.next_out = outbuf.data();
            zs.avail_out = static_cast<uInt>(outbuf.size());
            int rc = deflate(&zs, done ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) return std::unexpected(zs.msg ? zs.msg : "deflate failed");
            std::size_t produced = outbuf.size() - zs.avail_out;
            csize += produced;
            if (csize > 0xFFFFFFFFu) return std::unexpected(kTooLarge);
            if (auto ec = out.write(std::span(outbuf.data(), produced)))
                return std::unexpected(tavrin::convert_io_error(ec).text());
        } while (zs.avail_out == 0);
    }
    info.crc = static_cast<std::uint32_t>(crc);
    info.usize = static_cast<std::uint32_t>(usize);
    info.csize = static_cast<std::uint32_t>(csize);
    // pwrite does not move the file position, so after the header has been replaced at the start
    // the tail still lands behind the compressed data.
    header = local_header(info);
    if (::pwrite(out.fd(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        return std::unexpected(tavrin::convert_io_error(errno).text());
    // The directory begins right after the data: a 37-byte header and 500 compressed bytes put it
    // at 537. If the sum does not fit in 32 bits, the next check drops this tail before it is
    // written.
    auto tail = central_and_end(info, static_cast<std::uint32_t>(header.size() + csize));
    if (static_cast<std::uint64_t>(header.size()) + csize > 0xFFFFFFFFu) return std::unexpected(kTooLarge);
    if (auto ec = out.write(tail)) return std::unexpected(tavrin::convert_io_error(ec).text());
    return {};
}

std::expected<void, std::string> zip_cry_file(const fs::path& cry_path, const fs::path& zip_path) {
    auto out = tavrin::AtomicFile::create(zip_path);
    if (!out) return std::unexpected(tavrin::convert_io_error(out.error()).text());
    // An early return here skips the commit, so an archive that failed part-way is never committed
    // to `zip_path`.
    if (auto written = zip_cry_file_into(cry_path, *out); !written) return written;
    if (auto ec = out->commit(true)) return std::unexpected(tavrin::convert_io_error(ec).text());
    return {};
}

}  // namespace corvalen
