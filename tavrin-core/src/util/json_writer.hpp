#pragma once

// Writing JSON text straight from values, without a tree in between.

#include <string>
#include <string_view>

namespace tavrin {

// `text` as a JSON string, quotes included: quote, backslash and control
// characters escaped, well-formed UTF-8 kept, each malformed sequence (its
// longest start that could have been well-formed, or one byte) replaced by
// U+FFFD, as nlohmann's dump with its replacing error handler writes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavrin
