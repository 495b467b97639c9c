#pragma once

#include <expected>
#include <optional>
#include <string>

#include "util/secure_buffer.hpp"

namespace corvalen::cli {

struct PasswordFromFile {
    tavrin::SecretString password;
    // Said on stderr before the work goes on: the file is readable by others.
    std::optional<std::string> warning;
};

// The first line of `name` ("-": standard input) without its line end ("\n"
// or "\r\n"), read up to the prompt's own limit and never further, so that
// what follows on standard input stays unread. A terminal is refused there:
// the prompt reads it without echo. Failures are messages that name the file.
std::expected<PasswordFromFile, std::string> read_password_file(const std::string& name);

}  // namespace corvalen::cli
