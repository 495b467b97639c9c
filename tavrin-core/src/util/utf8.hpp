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
// The code point of the `len`-byte sequence that starts `text`, where `len`
// is what utf8_sequence_length gave (at least 1).
char32_t utf8_code_point(std::string_view text, std::size_t len);

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
// The invisible marks, embeddings, overrides and isolates that reorder how
// the text around them is shown: "invoice\u202Efdp.exe" reads as
// "invoiceexe.pdf".
constexpr bool is_direction_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
// Characters that no name or line shown to the user may hold as they are.
constexpr bool is_hidden_character(char32_t c) { return is_control_character(c) || is_direction_control(c); }
// Every hidden character (control or direction control) replaced by
// `replacement`; all else, ill-formed bytes included, kept as it is.
std::string replace_control_characters(std::string_view text, char replacement);

}  // namespace tavrin
