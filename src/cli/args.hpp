#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/cipher_names.hpp"

namespace corvalen::cli {

struct EncryptArgs {
    std::string input;
    std::optional<std::string> output;
    std::optional<std::string> password;
    std::string algo{tavrin::cipher_row(kDefaultCipher).console_name};
    std::string kdf = "argon2id";
    bool force = false;
    bool verbose = false;
    std::optional<std::string> password_file;
    bool operator==(const EncryptArgs&) const = default;
};

struct DecryptArgs {
    std::string input;
    std::optional<std::string> output;
    std::optional<std::string> password;
    bool force = false;
    bool verbose = false;
    std::optional<std::string> password_file;
    bool operator==(const DecryptArgs&) const = default;
};

struct InfoArgs {
    std::string input;
    bool verbose = false;
    bool operator==(const InfoArgs&) const = default;
};

// The parsed command line: exactly one subcommand.
using Cli = std::variant<EncryptArgs, DecryptArgs, InfoArgs>;

// One argument of a subcommand. A positional argument has neither a short
// nor a long name; a flag takes no value.
struct ArgSpec {
    std::string id;
    char short_name = 0;
    std::string long_name;
    std::string value_name;
    bool takes_value = true;
    bool required = false;
    std::optional<std::string> default_value;
    std::string help;
    bool secret = false;         // its value is wiped from the command line once read
    std::string conflicts_with;  // the id of an argument never given with this one
    bool positional() const { return short_name == 0 && long_name.empty(); }
};

struct CommandSpec {
    std::string name;
    std::string about;
    std::vector<ArgSpec> args;
};

struct Grammar {
    std::string name;
    std::string version;
    std::string about;
    std::string long_about;
    std::vector<CommandSpec> subcommands;
};

// The whole command line: the top level with its three subcommands.
Grammar cli_command();
// Adds encrypt, decrypt and info to a top-level command.
Grammar cli_subcommands(Grammar command);

// Where a secret value sits in the arguments: the argument's index and the
// offset of the value in it ("--password=x" holds it from offset 11).
struct SecretValue {
    std::size_t arg = 0;
    std::size_t offset = 0;
    bool operator==(const SecretValue&) const = default;
};

struct ParseOutcome {
    enum class Kind { Parsed, Help, Version, UsageError };
    Kind kind = Kind::UsageError;
    std::string text;  // help or version for stdout, the message and usage for stderr
    Cli cli;
    std::vector<SecretValue> secrets;  // for Parsed
};

// Overwrites the secret values found by the parser, in the parsed strings
// and in the process's own argument memory (`raw`, the same arguments as
// main received them), so that /proc/PID/cmdline no longer shows them.
void wipe_secret_values(const ParseOutcome& parsed, std::span<std::string> args, std::span<char*> raw);

// Parses the arguments after the program name. Pure: prints nothing.
ParseOutcome parse_cli(const Grammar& grammar, std::span<const std::string> args);

std::string render_help(const Grammar& grammar, bool long_help);
std::string render_help(const Grammar& grammar, const CommandSpec& command);

}  // namespace corvalen::cli
