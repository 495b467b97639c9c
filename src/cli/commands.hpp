#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>

#include "util/error.hpp"

namespace corvalen::cli {

// The failure of a subcommand: one message, optionally around the lower-level
// failure that caused it. Only the message is ever shown.
class CliError {
public:
    using Cause = std::variant<tavrin::TavrinError, std::error_code>;

    explicit CliError(std::string message) : message_(std::move(message)) {}
    CliError(std::string message, Cause cause) : message_(std::move(message)), cause_(std::move(cause)) {}

    const std::string& message() const { return message_; }
    const std::optional<Cause>& cause() const { return cause_; }

private:
    std::string message_;
    std::optional<Cause> cause_;
};

using CliResult = std::expected<void, CliError>;

// Engine failures: a fixed text followed by the error's debug form.
CliError cli_map_pbkdf2_error(tavrin::TavrinError e);
CliError cli_map_argon2id_error(tavrin::TavrinError e);

// `password_file` names a file whose first line is the password ("-":
// standard input).
CliResult cli_encrypt(std::string input, std::optional<std::string> output, std::optional<std::string> password,
                      std::string algo, std::string kdf, bool force, bool verbose,
                      std::optional<std::string> password_file = std::nullopt);
CliResult cli_decrypt(std::string input, std::optional<std::string> output, std::optional<std::string> password,
                      bool force, bool verbose, std::optional<std::string> password_file = std::nullopt);
CliResult cli_info(std::string input, bool verbose);

// Parses the arguments after the program name and runs the subcommand. Help,
// version and usage errors end the process here (exit codes 0, 0 and 2).
// A password given as an argument is wiped from `args` and from `raw_args`
// (the same arguments in the process's own argument memory) once parsed.
CliResult run_cli(std::span<std::string> args, std::span<char*> raw_args = {});

// The name decryption writes to when no output is given: the last component
// of the recorded name, whichever separator it uses, or "file" when there is
// no usable one; control characters and direction controls in it become "_",
// and a name longer than the current folder takes is shortened. Never leads
// outside the current folder.
std::string output_name_from_document(std::string_view file_name);

}  // namespace corvalen::cli
