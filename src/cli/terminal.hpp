#pragma once

#include <cstddef>
#include <optional>

#include "util/secure_buffer.hpp"

namespace corvalen::cli {

// The longest password line taken, typed or read from a file: far beyond
// any password, short of what would let endless input fill the memory.
inline constexpr std::size_t kPasswordLineLimit = 1024 * 1024;

// Reads one line from the controlling terminal with echo switched off and
// gives it without its line end, however long it is; the terminal's erase,
// kill and word-erase keys edit it as usual, and its reprint key is ignored.
// The terminal is restored on every path, also when a stop signal (Ctrl-C)
// ends the process while it waits. Ctrl-Z, or the prompt in the background,
// puts the terminal back and stops the process; once continued, echo goes
// off again and the line goes on. nullopt when there is no terminal, at end
// of input, when the line is longer than kPasswordLineLimit bytes, or when
// it is not valid UTF-8.
std::optional<tavrin::SecretString> read_hidden_line();

}  // namespace corvalen::cli
