#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace corvalen::zip {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMethodDeflate64 = 9;
inline constexpr std::uint16_t kMethodBzip2 = 12;
inline constexpr std::uint16_t kMethodLzma = 14;
inline constexpr std::uint16_t kMethodZstd = 93;
inline constexpr std::uint16_t kMethodXz = 95;

struct CentralEntry {
    std::string name;  // UTF-8 (CP437 names are converted)
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t external_attr = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;

    bool encrypted() const { return (flags & 0x0001u) != 0 || (flags & 0x0040u) != 0; }
    bool made_on_unix() const { return (version_made_by >> 8) == 3; }
    std::uint32_t unix_mode() const { return external_attr >> 16; }
};

// Why an archive could not be read: `io` holds the system's error when a
// read failed, and is empty when the bytes are no archive of ours.
struct ArchiveError {
    std::error_code io;
};
template <class T>
using ArchiveResult = std::expected<T, ArchiveError>;

// Reads the central directory of the archive open on fd (ZIP64 records
// included).
ArchiveResult<std::vector<CentralEntry>> read_central_directory(int fd);

// Offset of the entry's compressed data, from its local header.
ArchiveResult<std::uint64_t> local_data_offset(int fd, const CentralEntry& entry);

}  // namespace corvalen::zip
