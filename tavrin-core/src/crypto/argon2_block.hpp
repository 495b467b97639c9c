#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrin::detail {

// One 1 KiB Argon2 memory block, as 128 little-endian words.
struct alignas(64) Argon2Block {
    static constexpr std::size_t kWords = 128;
    std::uint64_t v[kWords];
};

enum class Argon2Compression {
    Fastest,   // the vector code where the processor has it
    Portable,  // plain 64-bit arithmetic everywhere
};

// next = G(prev, ref), or next ^= G(prev, ref) with with_xor (passes after
// the first). next may be the same block as ref.
using Argon2FillFn = void (*)(const Argon2Block& prev, const Argon2Block& ref, Argon2Block& next, bool with_xor);

Argon2FillFn argon2_fill_function(Argon2Compression which);

}  // namespace tavrin::detail
