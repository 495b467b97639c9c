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
// Text as the terminal may show it: control characters, direction controls
// and bytes that are not UTF-8 written as escapes ("\n", "\t", "\r", "\x1b",
// "\u{85}", "\u{202e}"), so that nothing read from a document or archive can
// move the cursor, retitle or clear the terminal, or reorder what it shows.
std::string terminal_text(std::string_view text);

}  // namespace corvalen::cli
