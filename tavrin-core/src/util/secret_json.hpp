#pragma once

// JSON text read into a tree through the one walk, without leaving a copy of
// any string in freed memory: strings are decoded in a wiped buffer and land
// in the tree once, at their final size. A general parser keeps scratch
// copies of every token it reads.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/json_lexer.hpp"

namespace tavrin {

// The tree of `text`, or none when it is not one well-formed JSON value
// under `options`: the same value kinds nlohmann::json::parse gives
// (unsigned, signed and floating numbers) and the last of duplicate keys.
std::optional<nlohmann::json> parse_json_tree(std::string_view text, JsonLexerOptions options);

// The page's calls, which may hold passwords: the tree nlohmann::json::parse
// would give (a leading byte-order mark skipped), or none when `text` is not
// one well-formed JSON value (UTF-8, no more than 512 levels deep). Unlike
// the general parser, a number too small for a double is refused rather than
// read as zero, and -0 is the unsigned 0.
std::optional<nlohmann::json> parse_secret_json(std::string_view text);

}  // namespace tavrin
