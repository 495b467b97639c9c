#pragma once

#include <cstdint>

#include "zip/deflate64.hpp"

namespace corvalen::zip {

// The most memory one entry's decoder may take: LZMA and XZ dictionaries
// above it are refused (InflateStatus::TooLarge), Zstandard windows are
// held to 128 MiB.
inline constexpr std::uint64_t kMaxDecoderMemory = std::uint64_t{256} << 20;

// Decompresses the data of one entry stored with `method` (stored, Deflate,
// Deflate64, BZIP2, LZMA, Zstandard or XZ) from `source` into `sink`.
// `uncompressed_size` is the size the central directory declares; LZMA
// streams without an end marker end there.
InflateResult decode_entry(std::uint16_t method, std::uint64_t uncompressed_size, const ByteSource& source,
                           const ByteSink& sink);

}  // namespace corvalen::zip
