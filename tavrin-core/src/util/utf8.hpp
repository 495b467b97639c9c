#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);
// Length of the well-formed sequence that starts `text`; 0 when it is
// ill-formed, truncated or `text` is empty.
std::size_t utf8_sequence_length(std::string_view text);
// Encodes one code point; the caller gives a scalar value.
void append_utf8(std::string& out, char32_t code_point);

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// Every control character replaced by `replacement`; all else, ill-formed
// bytes included, kept as it is.
std::string replace_control_characters(std::string_view text, char replacement);

}  // namespace tavrin
