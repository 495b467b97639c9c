#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> data);
inline std::string base64_encode(std::string_view data) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// Length of the padded encoding of `n` bytes.
constexpr std::size_t base64_encoded_length(std::size_t n) { return (n + 2) / 3 * 4; }
// Room that decoding a text of `n` characters may need.
constexpr std::size_t base64_decoded_capacity(std::size_t n) { return n / 4 * 3 + 2; }
// Writes the encoding into `out`, which has room for exactly
// base64_encoded_length(data.size()) characters.
void base64_encode_into(std::span<const std::uint8_t> data, char* out);

// Strict: padding required and canonical, nothing outside the alphabet, and
// the unused low bits of the last character zero. nullopt on any violation.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same into `out` (at least base64_decoded_capacity(text.size()) bytes);
// gives the decoded length.
std::optional<std::size_t> base64_decode_into(std::string_view text, std::span<std::uint8_t> out);

// base64url without padding (JWT segments); padding is tolerated when canonical.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace tavrin
