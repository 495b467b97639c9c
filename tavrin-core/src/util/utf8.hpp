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

}  // namespace tavrin
