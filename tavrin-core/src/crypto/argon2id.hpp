#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/argon2_block.hpp"
#include "util/error.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin::detail {

struct Argon2idInputs {
    std::span<const std::uint8_t> password;
    std::span<const std::uint8_t> salt;
    std::span<const std::uint8_t> secret;
    std::span<const std::uint8_t> associated_data;
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t lanes = 0;
    std::size_t tag_length = 0;
};

// Argon2id version 0x13, the raw tag. Lanes of one slice are filled on
// threads of their own (up to a few, and no more than the CPUs the calling
// thread may run on); the tag does not depend on that. Costs
// outside the algorithm's ranges (fewer than 8 blocks per lane, no pass, a
// salt under 8 bytes, a tag under 4) and memory that cannot be had give
// KeyDerivation.
Result<SecretBytes> argon2id(const Argon2idInputs& in, Argon2Compression how = Argon2Compression::Fastest);

// How many threads a derivation with this many lanes uses from the calling
// thread: one when it may run on one CPU only.
std::uint32_t argon2_threads(std::uint32_t lanes);

}  // namespace tavrin::detail
