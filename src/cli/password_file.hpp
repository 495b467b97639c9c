#pragma once

#include <expected>
#include <optional>
#include <string>

#include "util/secure_buffer.hpp"

namespace corvalen::cli {

// What the password is used for: a new document's password loses a leading
// byte-order mark (a Windows editor writes one) and may hold no NUL; an
// existing document may have been made from the line as it stood.
enum class PasswordUse { Encrypt, Decrypt };

struct PasswordFromFile {
    tavrin::SecretString password;
    // Decrypt only: the line as it stands, to try when `password` (without
    // its byte-order mark) is wrong.
    std::optional<tavrin::SecretString> as_written;
    // Said on stderr before the work goes on: the file is readable by others.
    std::optional<std::string> warning;
};

// The first line of `name` ("-": standard input) without its line end ("\n"
// or "\r\n"), read up to the prompt's own limit and never further, so that
// what follows on standard input stays unread. A terminal is refused there:
// the prompt reads it without echo. Failures are messages that name the file.
std::expected<PasswordFromFile, std::string> read_password_file(const std::string& name, PasswordUse use);

}  // namespace corvalen::cli
