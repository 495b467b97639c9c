/*
 * Lists the entries of a zip archive and finds where an entry's compressed data starts, reading
 * the open descriptor by absolute offsets. The end record is searched from the back of the file,
 * replaced by its ZIP64 counterpart when a field is saturated, and leads to the directory, which
 * is read whole and walked record by record. Sizes and counts are checked against the file and
 * each other before memory is allocated or a record is read. Failures carry a system error when
 * reading failed and an empty one when the bytes do not fit the format. The data offset takes an
 * entry from the list and needs a further read of its local header.
 */
#include "zip/central_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <zlib.h>

#include "util/utf8.hpp"

namespace corvalen::zip {
namespace {

// Signatures are compared after little-endian reading, so 0x06054b50 stands in the file as the
// bytes 50 4B 05 06.
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22;
// The comment length is a 16-bit field, which bounds how far back the end record can lie.
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::uint64_t kCentralFixed = 46;
// A record's name, extra field and comment each hold at most 65535 bytes.
constexpr std::uint64_t kCentralLargest = kCentralFixed + 3 * 65535;
// Far above the directory of any archive that carries one document, and
// small enough to hold in memory whatever an archive claims.
constexpr std::uint64_t kMaxDirectorySize = 4u << 20;

// Upper half of code page 437, the character set of zip names without the UTF-8 flag.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321,
    0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_to_utf8(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    // Bytes below 0x80 are ASCII and map to themselves. 0x81 takes table index 1 and becomes
    // U+00FC.
    for (unsigned char c : raw) tavrin::append_utf8(out, c < 0x80 ? char32_t{c} : char32_t{kCp437High[c - 0x80]});
    return out;
}

// Values are put together byte by byte, so neither the host's byte order nor the alignment of p
// matters.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// The default error has an empty io code, which tells callers that the bytes are at fault and not
// the read.
std::unexpected<ArchiveError> not_archive() { return std::unexpected(ArchiveError{}); }

// A file shorter than its records say is no archive; a failed read is that error.
ArchiveResult<void> read_at(int fd, std::uint64_t offset, std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        // pread leaves the descriptor's file position alone and may return fewer bytes than asked,
        // hence the loop.
        ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(ArchiveError{{errno, std::system_category()}});
        if (got == 0) return not_archive();
        buf += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return {};
}

struct DirectoryLocation {
    std::uint64_t entries, size, offset;
};

ArchiveResult<DirectoryLocation> find_directory(int fd, std::uint64_t file_size) {
    if (file_size < kEndSize) return not_archive();
    // At most 22 + 65535 = 65557 bytes, the furthest back an end record can start.
    std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxComment));
    std::vector<std::uint8_t> buf(tail);
    std::uint64_t tail_start = file_size - tail;
    if (auto r = read_at(fd, tail_start, buf.data(), tail); !r) return std::unexpected(r.error());
    // Runs backwards from the last position where the record still fits, tail - 22, down to 0. The
    // record nearest the end of the file is therefore met first.
    for (std::size_t i = tail - kEndSize + 1; i-- > 0;) {
        const std::uint8_t* p = buf.data() + i;
        if (le32(p) != kEndSig) continue;
        if (i + kEndSize + le16(p + 20) > tail) continue;  // comment would run past the end
        // The entry count is at +10, the directory's size at +12 and its offset at +16.
        DirectoryLocation loc{le16(p + 10), le32(p + 12), le32(p + 16)};
        std::uint64_t end_pos = tail_start + i;
        // The directory ends where the record after it begins.
        std::uint64_t dir_end = end_pos;
        // A field filled with ones says that the real value is in the ZIP64 record. One such field
        // is enough, and all three values are then taken from there.
        if (loc.entries == 0xFFFF || loc.size == 0xFFFFFFFF || loc.offset == 0xFFFFFFFF) {
            std::uint8_t locator[kLocatorSize];
            // The locator sits directly before the end record. This test also keeps the
            // subtraction below from wrapping.
            if (end_pos < kLocatorSize) return not_archive();
            if (auto r = read_at(fd, end_pos - kLocatorSize, locator, kLocatorSize); !r)
                return std::unexpected(r.error());
            if (le32(locator) != kZip64LocatorSig) return not_archive();
            const std::uint64_t record_pos = le64(locator + 8);
            // Subtracting instead of adding to record_pos means a huge claimed position cannot
            // overflow. The whole 56-byte record must lie before the locator.
            if (record_pos > end_pos - kLocatorSize || end_pos - kLocatorSize - record_pos < kZip64EndSize)
                return not_archive();
            std::uint8_t rec[kZip64EndSize];
            if (auto r = read_at(fd, record_pos, rec, kZip64EndSize); !r) return std::unexpected(r.error());
            if (le32(rec) != kZip64EndSig) return not_archive();
            loc = {le64(rec + 32), le64(rec + 40), le64(rec + 48)};
            dir_end = record_pos;
        }
        // The offset is tested first so that dir_end - loc.offset cannot wrap. A record that fails
        // here ends the search, and no earlier candidate is tried.
        if (loc.offset > dir_end || loc.size > dir_end - loc.offset) return not_archive();
        return loc;
    }
    return not_archive();
}

// The Info-ZIP Unicode path field, used when it matches the header's name.
std::optional<std::string> unicode_path(const std::uint8_t* extra, std::size_t n, const std::string& raw) {
    std::size_t i = 0;
    // Extra data is a chain of fields, each with a 2-byte id, a 2-byte length and that many bytes
    // of data.
    while (i + 4 <= n) {
        std::uint16_t id = le16(extra + i), len = le16(extra + i + 2);
        if (i + 4 + len > n) break;
        const std::uint8_t* d = extra + i + 4;
        // The data holds a version byte, a 4-byte CRC and the UTF-8 name. The minimum of 5 keeps
        // len - 5 from going below zero.
        if (id == 0x7075 && len >= 5 && d[0] == 1) {
            // The checksum covers the header's raw name. If they differ, the field belongs to
            // another name and is passed over.
            auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
            if (le32(d + 1) == crc) return std::string(reinterpret_cast<const char*>(d + 5), len - 5);
        }
        i += 4 + len;
    }
    return std::nullopt;
}

// The ZIP64 field holds only the values that were saturated in the header, in this fixed order, so
// the three flags decide what each 8 bytes mean. With csize and offset set but not usize, the
// compressed size is at 0 and the header offset at 8. A value the field is too short for is left
// unchanged.
void apply_zip64(const std::uint8_t* extra, std::size_t n, CentralEntry& e, bool usize, bool csize, bool offset) {
    std::size_t i = 0;
    while (i + 4 <= n) {
        std::uint16_t id = le16(extra + i), len = le16(extra + i + 2);
        if (i + 4 + len > n) return;
        if (id == 0x0001) {
            const std::uint8_t* d = extra + i + 4;
            std::size_t off = 0;
            auto next = [&](std::uint64_t& field) {
                if (off + 8 <= len) {
                    field = le64(d + off);
                    off += 8;
                }
            };
            if (usize) next(e.uncompressed_size);
            if (csize) next(e.compressed_size);
            if (offset) next(e.local_header_offset);
            return;
        }
        i += 4 + len;
    }
}

}  // namespace

ArchiveResult<std::vector<CentralEntry>> read_central_directory(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::unexpected(ArchiveError{{errno, std::system_category()}});
    // The search relies on st_size and on reads at any offset, so only regular files are accepted.
    if (!S_ISREG(st.st_mode)) return not_archive();
    auto loc = find_directory(fd, static_cast<std::uint64_t>(st.st_size));
    if (!loc) return std::unexpected(loc.error());
    // The claimed size must fit the claimed count of records, and is judged
    // before anything is allocated for it.
    if (loc->size > kMaxDirectorySize) return not_archive();
    // Two entries need from 2 * 46 = 92 to 2 * 196651 = 393302 bytes. The division comes first and
    // limits the count, so the multiplication after it cannot overflow. A count of zero demands a
    // size of zero, which gives an empty list.
    if (loc->entries > loc->size / kCentralFixed || loc->size > loc->entries * kCentralLargest) return not_archive();
    std::vector<std::uint8_t> dir(static_cast<std::size_t>(loc->size));
    if (!dir.empty()) {
        if (auto r = read_at(fd, loc->offset, dir.data(), dir.size()); !r) return std::unexpected(r.error());
    }

    std::vector<CentralEntry> entries;
    entries.reserve(static_cast<std::size_t>(loc->entries));
    std::size_t pos = 0;
    for (std::uint64_t k = 0; k < loc->entries; ++k) {
        // The length test must come before the signature is read, as the last record may be cut
        // short.
        if (pos + 46 > dir.size() || le32(dir.data() + pos) != kCentralSig) return not_archive();
        const std::uint8_t* p = dir.data() + pos;
        std::size_t name_len = le16(p + 28), extra_len = le16(p + 30), comment_len = le16(p + 32);
        if (pos + 46 + name_len + extra_len + comment_len > dir.size()) return not_archive();
        CentralEntry e;
        e.version_made_by = le16(p + 4);
        e.flags = le16(p + 8);
        e.method = le16(p + 10);
        e.crc32 = le32(p + 16);
        e.compressed_size = le32(p + 20);
        e.uncompressed_size = le32(p + 24);
        e.external_attr = le32(p + 38);
        e.local_header_offset = le32(p + 42);
        std::string raw(reinterpret_cast<const char*>(p + 46), name_len);
        const std::uint8_t* extra = p + 46 + name_len;
        // The flags are worked out from the 32-bit header values before the call, so overwriting
        // one field does not affect the test of another.
        apply_zip64(extra, extra_len, e, e.uncompressed_size == 0xFFFFFFFF, e.compressed_size == 0xFFFFFFFF,
                    e.local_header_offset == 0xFFFFFFFF);
        // Flag bit 11 marks the name as UTF-8 and its bytes are taken unchanged. Otherwise a
        // matching Unicode path field is preferred to the CP437 conversion.
        if (e.flags & 0x0800u) {
            e.name = raw;
        } else if (auto u = unicode_path(extra, extra_len, raw)) {
            e.name = *u;
        } else {
            e.name = cp437_to_utf8(raw);
        }
        entries.push_back(std::move(e));
        pos += 46 + name_len + extra_len + comment_len;
    }
    return entries;
}

// Uses the entry's offset after any ZIP64 replacement. The name and extra lengths are read from
// the local header because they may differ from those in the directory.
ArchiveResult<std::uint64_t> local_data_offset(int fd, const CentralEntry& entry) {
    std::uint8_t h[30];
    if (auto r = read_at(fd, entry.local_header_offset, h, sizeof h); !r) return std::unexpected(r.error());
    // Both records must describe the same data the same way.
    if (le32(h) != kLocalSig || le16(h + 8) != entry.method) return not_archive();
    // A header at 100 with an 8-byte name and 28 bytes of extra data puts the data at 100 + 30 + 8
    // + 28 = 166.
    return entry.local_header_offset + 30 + le16(h + 26) + le16(h + 28);
}

}  // namespace corvalen::zip
