/*
 * Turns console arguments into a typed command, a help or version text, or a usage error, all
 * driven by one table of commands and options. cli_command builds the table, parse_cli picks the
 * command, parse_subcommand matches the remaining arguments against it, and build moves the
 * collected strings into the command's struct. The help pages come from the same table, so a new
 * option is parsed and listed at once, but build must be taught to pass it on. Positions of
 * passwords travel with the outcome, and wipe_secret_values needs the same argument list to find
 * them again.
 */
#include "cli/args.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "cli/cipher_names.hpp"
#include "util/secure_buffer.hpp"
#include "util/utf8.hpp"
#include "version.hpp"

namespace corvalen::cli {
namespace {

// The id is the key under which the parser stores the value and build looks it up, so the two
// strings must stay equal.
ArgSpec input_option(std::string help) {
    return {.id = "input",
            .short_name = 'i',
            .long_name = "input",
            .value_name = "FILE",
            .required = true,
            .help = std::move(help)};
}
// Not required: when it is left out, build passes on an empty optional and the caller picks the
// name.
ArgSpec output_option(std::string help) {
    return {.id = "output", .short_name = 'o', .long_name = "output", .value_name = "FILE", .help = std::move(help)};
}
// The secret mark makes the parser record where the value stands, which is what wipe_secret_values
// works from.
ArgSpec password_option() {
    return {.id = "password",
            .short_name = 'p',
            .long_name = "password",
            .value_name = "PASSWORD",
            .help =
                "Password (will be prompted securely if not provided; prompting is recommended, as other "
                "programs may see a password given here before it is wiped)",
            .secret = true};
}
// The conflict is declared on this side only. That is enough, because the check runs after parsing
// and does not depend on the order the two were given in.
ArgSpec password_file_option() {
    return {.id = "password-file",
            .long_name = "password-file",
            .value_name = "FILE",
            .help =
                "Read the password from the first line of FILE ('-' for standard input, not a terminal); "
                "keep the file readable by its owner only",
            .conflicts_with = "password"};
}
ArgSpec flag(std::string id, char short_name, std::string help) {
    // Copied before id is moved from; the initializers run in order, so reading id for the long
    // name inside the braces would come too late.
    std::string long_name = id;
    return {.id = std::move(id),
            .short_name = short_name,
            .long_name = std::move(long_name),
            .takes_value = false,
            .help = std::move(help)};
}

// Gives the form used in messages and usage lines: "<FILE>" for a positional, "--input <FILE>" for
// a value option, "--force" for a flag.
std::string display(const ArgSpec& a) {
    if (a.positional()) return "<" + a.value_name + ">";
    std::string s = a.long_name.empty() ? std::string("-") + a.short_name : "--" + a.long_name;
    if (a.takes_value) s += " <" + a.value_name + ">";
    return s;
}

// Without a command it gives the general line. For encrypt it gives "Usage: corvalen-vault encrypt
// [OPTIONS] --input <FILE>", since only required arguments are spelled out.
std::string usage_line(const Grammar& g, const CommandSpec* cmd) {
    if (!cmd) return "Usage: " + g.name + " <COMMAND>";
    std::string s = "Usage: " + g.name + " " + cmd->name + " [OPTIONS]";
    for (const auto& a : cmd->args)
        if (a.required) {
            s += ' ';
            s += display(a);
        }
    return s;
}

std::string usage_error(const Grammar& g, const CommandSpec* cmd, const std::string& message) {
    return "error: " + message + "\n\n" + usage_line(g, cmd) + "\n\nFor more information, try '--help'.\n";
}

// Two-column listing, the second column aligned.
std::string columns(const std::vector<std::pair<std::string, std::string>>& rows) {
    // Widths are counted in bytes. If "encrypt" is the longest entry with 7, "info" is followed by
    // 7 - 4 + 2 = 5 spaces.
    std::size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    std::string s;
    for (const auto& [left, right] : rows) s += "  " + left + std::string(width - left.size() + 2, ' ') + right + "\n";
    return s;
}

// Both maps are keyed by argument id. An option lands in one or the other by whether it takes a
// value, and a missing key means it was not given.
struct Values {
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
};

// Relies on the required check having passed: the input is dereferenced without a test.
Cli build(const CommandSpec& cmd, Values v) {
    auto opt = [&](const char* id) -> std::optional<std::string> {
        auto it = v.values.find(id);
        if (it == v.values.end()) return std::nullopt;
        return it->second;
    };
    // Defaults are filled in here and not stored among the values, so the parser can still tell a
    // given option from a defaulted one.
    auto value_or_default = [&](const char* id) {
        if (auto s = opt(id)) return *s;
        for (const auto& a : cmd.args)
            if (a.id == id && a.default_value) return *a.default_value;
        return std::string();
    };
    // Indexing the flag map yields false for a flag that was not given.
    if (cmd.name == "encrypt")
        return EncryptArgs{.input = *opt("input"),
                           .output = opt("output"),
                           .password = opt("password"),
                           .algo = value_or_default("algo"),
                           .kdf = value_or_default("kdf"),
                           .force = v.flags["force"],
                           .verbose = v.flags["verbose"],
                           .password_file = opt("password-file")};
    if (cmd.name == "decrypt")
        return DecryptArgs{.input = *opt("input"),
                           .output = opt("output"),
                           .password = opt("password"),
                           .force = v.flags["force"],
                           .verbose = v.flags["verbose"],
                           .password_file = opt("password-file")};
    // Whatever is neither encrypt nor decrypt ends up here, so a new command needs its own branch
    // above or it would be returned as info.
    return InfoArgs{*opt("input"), v.flags["verbose"]};
}

ParseOutcome error(const Grammar& g, const CommandSpec* cmd, const std::string& message) {
    return {ParseOutcome::Kind::UsageError, usage_error(g, cmd, message), {}};
}

// Expects the arguments after the command's name. One pass collects values and flags; the required
// and conflict checks follow, since they need the full set. Recorded secret positions count from
// this shorter list until parse_cli shifts them.
ParseOutcome parse_subcommand(const Grammar& g, const CommandSpec& cmd, std::span<const std::string> args) {
    Values v;
    auto find_long = [&](std::string_view name) -> const ArgSpec* {
        for (const auto& a : cmd.args)
            if (!a.long_name.empty() && a.long_name == name) return &a;
        return nullptr;
    };
    auto find_short = [&](char c) -> const ArgSpec* {
        for (const auto& a : cmd.args)
            if (a.short_name == c) return &a;
        return nullptr;
    };
    // The last positional in the table wins, so a command can have one at most.
    const ArgSpec* positional = nullptr;
    for (const auto& a : cmd.args)
        if (a.positional()) positional = &a;

    std::vector<SecretValue> secrets;
    // Records the argument's index and the byte where the value begins, so that wiping can leave
    // the option's name in place.
    auto note_secret = [&](const ArgSpec& a, std::size_t arg, std::size_t offset) {
        if (a.secret) secrets.push_back({arg, offset});
    };
    auto seen = [&](const ArgSpec& a) { return v.values.count(a.id) > 0 || v.flags.count(a.id) > 0; };
    // Returns the error text, or nothing on success. An option that takes a value must come with
    // one, as it is dereferenced here; the callers report a missing value first.
    auto set = [&](const ArgSpec& a, std::optional<std::string> value) -> std::optional<std::string> {
        // Tested before storing, or a repeated option would silently replace the first value.
        if (seen(a)) return "the argument '" + display(a) + "' cannot be used multiple times";
        if (a.takes_value)
            v.values[a.id] = std::move(*value);
        else
            v.flags[a.id] = true;
        return std::nullopt;
    };
    // A value option takes the next argument, unless that looks like an option.
    auto next_value = [&](std::size_t& i) -> std::optional<std::string> {
        if (i + 1 >= args.size()) return std::nullopt;
        const std::string& next = args[i + 1];
        // A lone "-" is let through, which "--password-file -" needs. A value that starts with a
        // dash has to be attached instead, as in "--password=-abc".
        if (next.size() > 1 && next[0] == '-') return std::nullopt;
        // Moves the caller's index as well, so the main loop does not read the value again as an
        // argument.
        return args[++i];
    };
    auto missing_value = [&](const ArgSpec& a) {
        return error(g, &cmd, "a value is required for '" + display(a) + "' but none was supplied");
    };

    bool only_positionals = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only the first "--" is a separator; a later one is treated as a positional.
        if (!only_positionals && arg == "--") {
            only_positionals = true;
        } else if (!only_positionals && arg.rfind("--", 0) == 0) {
            std::string name = arg.substr(2);
            std::optional<std::string> inline_value;
            // Splits at the first equals sign, so "--output=a=b" gives the name "output" and the
            // value "a=b".
            if (auto eq = name.find('='); eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name.resize(eq);
            }
            // Help ends the parse at once, before the required arguments are checked, so "encrypt
            // --help" works without an input.
            if (name == "help") return {ParseOutcome::Kind::Help, render_help(g, cmd), {}};
            const ArgSpec* a = find_long(name);
            if (!a) return error(g, &cmd, "unexpected argument '" + arg + "' found");
            std::optional<std::string> value;
            if (a->takes_value) {
                if (inline_value) {
                    value = inline_value;
                    // For "--password=abc" this is 14 - 3 = 11, the byte just after the equals
                    // sign.
                    note_secret(*a, i, arg.size() - inline_value->size());
                } else {
                    value = next_value(i);
                    // Must follow next_value, which has moved i to the value's own argument; the
                    // whole of it is secret, hence offset 0.
                    if (value) note_secret(*a, i, 0);
                }
                // "--output=" does not end here: its value is empty but present.
                if (!value) return missing_value(*a);
            } else if (inline_value) {
                return error(
                    g, &cmd,
                    "unexpected value '" + *inline_value + "' for '--" + name + "' found; no more were expected");
            }
            if (auto e = set(*a, std::move(value))) return error(g, &cmd, *e);
        } else if (!only_positionals && arg.size() > 1 && arg[0] == '-') {
            // A cluster of short flags, the last of which may take a value.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                // In "-vfo out", v and f are set as flags, then o takes "out" from the next
                // argument.
                char c = arg[k];
                if (c == 'h') return {ParseOutcome::Kind::Help, render_help(g, cmd), {}};
                const ArgSpec* a = find_short(c);
                if (!a) return error(g, &cmd, std::string("unexpected argument '-") + c + "' found");
                std::optional<std::string> value;
                if (a->takes_value) {
                    if (k + 1 < arg.size()) {
                        // Accepts both "-ofile", where the value starts at 2, and "-o=file", where
                        // it starts at 3. For a bare "-o=" the start equals the length, and substr
                        // then gives an empty value.
                        std::size_t from = arg[k + 1] == '=' ? k + 2 : k + 1;
                        value = arg.substr(from);
                        note_secret(*a, i, from);
                    } else {
                        value = next_value(i);
                        if (value) note_secret(*a, i, 0);
                    }
                    if (!value) return missing_value(*a);
                    // The rest of the cluster was the value, so this ends the inner loop before
                    // its letters are read as flags.
                    k = arg.size();
                }
                if (auto e = set(*a, std::move(value))) return error(g, &cmd, *e);
            }
        } else {
            // A lone "-" also arrives here. encrypt and decrypt have no positional, so a bare word
            // is refused there, and info refuses a second one.
            if (!positional || seen(*positional)) return error(g, &cmd, "unexpected argument '" + arg + "' found");
            set(*positional, arg);
        }
    }
    // Gathers the missing arguments first, so one message names them together.
    std::string missing;
    for (const auto& a : cmd.args)
        if (a.required && !seen(a)) missing += "\n  " + display(a);
    if (!missing.empty()) return error(g, &cmd, "the following required arguments were not provided:" + missing);
    for (const auto& a : cmd.args) {
        // Skips options that were not given, so a conflict is reported only when both sides were
        // typed.
        if (a.conflicts_with.empty() || !seen(a)) continue;
        for (const auto& other : cmd.args)
            if (other.id == a.conflicts_with && seen(other))
                return error(g, &cmd, "the argument '" + display(a) + "' cannot be used with '" + display(other) + "'");
    }
    return {ParseOutcome::Kind::Parsed, {}, build(cmd, std::move(v)), std::move(secrets)};
}

}  // namespace

Grammar cli_command() {
    const std::string algorithms = "Algorithms: " + cipher_labels() + ".\n";
    Grammar g{.name = "corvalen-vault",
              .version = std::string(kVersion),
              .about = "Corvalen Dovez - Encrypt and decrypt .tavrin files (.cry or .zip)",
              .long_about =
                  "CLI tool to encrypt and decrypt files with Corvalen Dovez.\n"
                  "Supports modes: Password (PBKDF2/Argon2id).\n" +
                  algorithms + "Formats: .cry (JSON) or .zip (containing .cry file).",
              .subcommands = {}};
    return cli_subcommands(std::move(g));
}

// Takes the grammar by value and returns it with the commands appended; their order here is their
// order in the help.
Grammar cli_subcommands(Grammar command) {
    // The default cipher name is read from the cipher table, so the help text and the value build
    // falls back to are the same string. The parser accepts any text for algo and kdf and passes
    // it on as typed.
    command.subcommands.push_back(
        {"encrypt",
         "Encrypt a file with a password",
         {input_option("File to encrypt"),
          output_option("Output encrypted file (.cry). Defaults to corvalen_FILENAME.cry in same directory"),
          password_option(),
          password_file_option(),
          {.id = "algo",
           .long_name = "algo",
           .value_name = "ALGO",
           .default_value = std::string(tavrin::cipher_row(kDefaultCipher).console_name),
           .help = algo_help(available_ciphers())},
          {.id = "kdf",
           .long_name = "kdf",
           .value_name = "KDF",
           .default_value = "argon2id",
           .help = "Key derivation function"},
          flag("force", 'f', "Force overwrite if output file already exists"),
          flag("verbose", 'v', "Verbose mode (show details)")}});
    command.subcommands.push_back(
        {"decrypt",
         "Decrypt a .cry or .zip file",
         {input_option("Encrypted file to decrypt (.cry or .zip)"),
          output_option("Output decrypted file (uses original filename from .cry if not specified)"), password_option(),
          password_file_option(), flag("force", 'f', "Force overwrite if output file already exists"),
          flag("verbose", 'v', "Verbose mode (show details)")}});
    // Here the input has no option name, which makes it positional: "info FILE", where the other
    // two commands want "--input FILE".
    command.subcommands.push_back(
        {"info",
         "Display information about a .cry or .zip file (without decrypting)",
         {{.id = "input", .value_name = "FILE", .required = true, .help = "Encrypted file to analyze (.cry or .zip)"},
          flag("verbose", 'v', "Verbose mode (show all details)")}});
    return command;
}

std::string render_help(const Grammar& g, bool long_help) {
    std::string s = (long_help ? g.long_about : g.about) + "\n\n" + usage_line(g, nullptr) + "\n\nCommands:\n";
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& c : g.subcommands) rows.emplace_back(c.name, c.about);
    // Added by hand because parse_cli handles "help" itself and the table has no entry for it.
    rows.emplace_back("help", "Print this message or the help of the given subcommand(s)");
    s += columns(rows) + "\nOptions:\n" + columns({{"-h, --help", "Print help"}, {"-V, --version", "Print version"}});
    return s;
}

std::string render_help(const Grammar& g, const CommandSpec& cmd) {
    std::string s = cmd.about + "\n\n" + usage_line(g, &cmd) + "\n";
    std::vector<std::pair<std::string, std::string>> positionals, options;
    for (const auto& a : cmd.args) {
        std::string help = a.help;
        // Shows the same default that build applies.
        if (a.default_value) help += " [default: " + *a.default_value + "]";
        if (a.positional()) {
            positionals.emplace_back(display(a), help);
            continue;
        }
        // Four spaces are as wide as "-x, ", so long names line up whether or not there is a short
        // one.
        std::string left = a.short_name ? std::string("-") + a.short_name + ", " : "    ";
        left += "--" + a.long_name;
        if (a.takes_value) left += " <" + a.value_name + ">";
        options.emplace_back(left, help);
    }
    // The parser answers -h and --help without a table entry, so the row is written here.
    options.emplace_back("-h, --help", "Print help");
    if (!positionals.empty()) s += "\nArguments:\n" + columns(positionals);
    s += "\nOptions:\n" + columns(options);
    return s;
}

// The first argument must be the command, with the program's name already removed.
ParseOutcome parse_cli(const Grammar& g, std::span<const std::string> args) {
    // Comes first because later messages quote the arguments.
    for (const auto& a : args)
        if (!tavrin::is_valid_utf8(a)) return error(g, nullptr, "invalid UTF-8 was detected in one or more arguments");
    // Guards the access to args[0] that follows.
    if (args.empty()) return error(g, nullptr, "a subcommand is required");
    const std::string& first = args[0];
    // -h prints the short description, while --help and a bare "help" print the long one.
    if (first == "-h") return {ParseOutcome::Kind::Help, render_help(g, false), {}};
    if (first == "--help") return {ParseOutcome::Kind::Help, render_help(g, true), {}};
    if (first == "-V" || first == "--version")
        return {ParseOutcome::Kind::Version, g.name + " " + g.version + "\n", {}};
    auto find = [&](std::string_view name) -> const CommandSpec* {
        for (const auto& c : g.subcommands)
            if (c.name == name) return &c;
        return nullptr;
    };
    if (first == "help") {
        if (args.size() == 1) return {ParseOutcome::Kind::Help, render_help(g, true), {}};
        const CommandSpec* c = find(args[1]);
        if (!c) return error(g, nullptr, "unrecognized subcommand '" + args[1] + "'");
        if (args.size() > 2) return error(g, nullptr, "unexpected argument '" + args[2] + "' found");
        return {ParseOutcome::Kind::Help, render_help(g, *c), {}};
    }
    const CommandSpec* cmd = find(first);
    if (!cmd) {
        // Something like "-x" is reported as an argument, not as a mistyped command.
        if (first.size() > 1 && first[0] == '-') return error(g, nullptr, "unexpected argument '" + first + "' found");
        return error(g, nullptr, "unrecognized subcommand '" + first + "'");
    }
    ParseOutcome parsed = parse_subcommand(g, *cmd, args.subspan(1));
    // In "encrypt -p abc" the password is argument 1 after the name and becomes 2 here, its index
    // in the full list.
    for (auto& secret : parsed.secrets) ++secret.arg;  // counted from the subcommand's name
    return parsed;
}

// Both lists must be indexed as parse_cli saw them, with the command at 0, so raw has to start
// after the program's name. The string copies and the raw arguments are wiped separately; the copy
// held in parsed is const and stays as it is.
void wipe_secret_values(const ParseOutcome& parsed, std::span<std::string> args, std::span<char*> raw) {
    for (const SecretValue& s : parsed.secrets) {
        // An offset equal to the size is an empty value, as in "--password=", and wipes zero
        // bytes.
        if (s.arg < args.size() && s.offset <= args[s.arg].size())
            tavrin::secure_wipe(args[s.arg].data() + s.offset, args[s.arg].size() - s.offset);
        if (s.arg < raw.size() && raw[s.arg] != nullptr) {
            // The raw string's own length bounds the wipe, so its terminator and whatever follows
            // it are left untouched.
            std::size_t length = std::strlen(raw[s.arg]);
            if (s.offset <= length) tavrin::secure_wipe(raw[s.arg] + s.offset, length - s.offset);
        }
    }
}

}  // namespace corvalen::cli
