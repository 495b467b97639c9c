#pragma once

// Texts in the debug form that error messages and type errors show: strings
// as quoted literals, floats as shortest round-trip digits.

#include <string>
#include <string_view>

namespace tavrin {

// Quotes, backslashes and control characters escaped ("\n", "\0", "\u{1b}");
// everything else, UTF-8 included, kept as it is.
void append_debug_escaped(std::string& out, std::string_view text);
// `text` escaped and wrapped in double quotes.
std::string debug_quoted(std::string_view text);
// "1.0", "0.001", "1000000000000000.0", "1e20", "1.5e-9", "-0.0", "inf", "NaN".
std::string debug_float(double value);

}  // namespace tavrin
