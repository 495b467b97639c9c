#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/error.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin {

inline constexpr std::size_t kKeyLength = 32;
inline constexpr std::size_t kSaltLength = 16;

// Fixed costs: documents record cost numbers too, but those are never read,
// so every document opens with these.
inline constexpr std::uint32_t kPbkdf2Iterations = 1'000'000;
inline constexpr std::uint32_t kArgon2MemoryKiB = 4096;
inline constexpr std::uint32_t kArgon2Passes = 32;
inline constexpr std::uint32_t kArgon2Lanes = 2;

// PBKDF2-HMAC-SHA256 at kPbkdf2Iterations, 32-byte key. The password is used
// byte for byte (no trimming or normalisation); it may be empty. A salt of
// any length but 16 gives KeyDerivation.
Result<SecretBytes> derive_key_pbkdf2(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt);
inline Result<SecretBytes> derive_key_pbkdf2(std::string_view password, std::span<const std::uint8_t> salt) {
    return derive_key_pbkdf2(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), salt);
}

// Argon2id v0x13, 4096 KiB, 32 passes, 2 lanes, no secret or associated data,
// 32-byte raw tag. The two lanes run on two threads. A salt of any length
// but 16, or any Argon2 failure, gives KeyDerivation.
Result<SecretBytes> derive_key_argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt);
inline Result<SecretBytes> derive_key_argon2id(std::string_view password, std::span<const std::uint8_t> salt) {
    return derive_key_argon2id(std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()),
                               salt);
}

namespace detail {
// The computation behind derive_key_pbkdf2 with free parameters, for
// published test vectors. No salt-length rule here.
Result<SecretBytes> pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                       std::uint32_t iterations, std::size_t key_length);
}  // namespace detail

}  // namespace tavrin
