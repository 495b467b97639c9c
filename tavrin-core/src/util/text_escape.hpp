#pragma once

// The one escaper of string literals, in the two forms the program writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

enum class EscapeForm : std::uint8_t {
    // A JSON string: '"', '\\', "\b", "\f", "\n", "\r", "\t", other characters
    // below U+0020 as "\u001b"; everything else, DEL included, as it is.
    Json,
    // The debug form of messages: '"', '\\', "\n", "\r", "\t", "\0", other
    // characters below U+0020 and DEL as "\u{1b}"; everything else as it is.
    Debug,
};

// Appends `text` escaped, without quotes.
void append_escaped(std::string& out, std::string_view text, EscapeForm form);
// The size append_escaped adds.
std::size_t escaped_size(std::string_view text, EscapeForm form);

}  // namespace tavrin
