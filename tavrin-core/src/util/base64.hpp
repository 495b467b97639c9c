#pragma once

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

// Strict: padding required and canonical, nothing outside the alphabet, and
// the unused low bits of the last character zero. nullopt on any violation.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// base64url without padding (JWT segments); padding is tolerated when canonical.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace tavrin
