#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace corvalen::zip {

// Pulls compressed bytes: fills the buffer and returns how many were written,
// 0 at the end of the input, or -1 on a read failure.
using ByteSource = std::function<std::ptrdiff_t(std::span<std::uint8_t>)>;
// Takes decompressed bytes; returning false stops the inflater.
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

// TooLarge: the stream asks for more decoder memory than is allowed.
enum class InflateStatus { Ok, SourceFailed, SinkStopped, Corrupt, TooLarge };

struct InflateResult {
    InflateStatus status;
    std::string message;  // what was wrong with the stream, for Corrupt and TooLarge
};

// Streaming inflater for Deflate64 (zip method 9): Deflate with a 64 KiB
// window, length code 285 carrying 16 extra bits, and distance codes 30 and 31.
// Reads until the final block ends; bytes behind it are left unread.
InflateResult inflate64(const ByteSource& source, const ByteSink& sink);

}  // namespace corvalen::zip
