#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvalen::cli {

// Case mapping per code point (UTF-8 in, UTF-8 out).
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);
// The first n characters (code points), never splitting a UTF-8 sequence.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace corvalen::cli
