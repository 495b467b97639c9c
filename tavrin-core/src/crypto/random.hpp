#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/secure_buffer.hpp"

namespace tavrin {

// Draws come from OpenSSL's per-thread CSPRNG, seeded by the system. These
// functions have no failure result: if the random source fails the process
// stops (one message on stderr, then abort) rather than hand out predictable
// material.

inline constexpr std::string_view kPasswordAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@";
inline constexpr std::size_t kPasswordLength = 14;

void fill_random(std::span<std::uint8_t> out);
std::uint32_t random_u32();

std::vector<std::uint8_t> generate_salt();   // 16 bytes
std::vector<std::uint8_t> generate_nonce();  // 12 bytes
SecretBytes generate_content_key();          // 32 bytes
// 14 characters drawn uniformly and independently from kPasswordAlphabet.
SecretString generate_password();
// Random UUID, version 4, lowercase and hyphenated (36 characters).
std::string generate_uuid_v4();

namespace detail {
// Test seam for the failure path: a RAND_bytes-shaped source (1 on success).
// nullptr restores RAND_bytes. Returns the previous source.
using RandomSource = int (*)(unsigned char* buf, int num);
RandomSource set_random_source(RandomSource source) noexcept;
}  // namespace detail

}  // namespace tavrin
