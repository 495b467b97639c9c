#pragma once

// JSON text that may hold passwords (the page's calls), read into a tree
// without leaving a copy of any string in freed memory: strings are decoded
// in a wiped buffer and land in the tree once, at their final size. A general
// parser keeps scratch copies of every token it reads.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin {

// The tree nlohmann::json::parse would give for `text` (same value kinds:
// unsigned, signed and floating numbers; the last of duplicate keys; a
// leading byte-order mark skipped), or none when `text` is not one
// well-formed JSON value (UTF-8, no more than 512 levels deep). Unlike the
// general parser, a number too small for a double is refused rather than
// read as zero, and -0 is the unsigned 0.
std::optional<nlohmann::json> parse_secret_json(std::string_view text);

}  // namespace tavrin
