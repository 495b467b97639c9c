/*
 * Feeds argument lists to the command-line parser and checks what comes back: a filled options
 * record, a usage error, or help or version text. The tests reach the parser through one small
 * helper and share no state, so a table row can be added without touching the others. The password
 * test goes one step further and hands the parser's outcome to the wiping function, together with
 * two copies of the same arguments, because the positions found while parsing are what the wipe
 * works from.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/args.hpp"
#include "crypto/ciphers.hpp"

using namespace corvalen::cli;
using Kind = ParseOutcome::Kind;

namespace {

// The list starts at the subcommand, with no program name before it, so an empty list means that
// no subcommand was given.
ParseOutcome parse(std::vector<std::string> args) { return parse_cli(cli_command(), args); }

// The parser reports where each password value sits, in every spelling, so
// that the value can be wiped from the process's arguments; wiping leaves
// the other arguments as they were.
TEST(CliArgs, PasswordValuesAreFoundAndWiped) {
    struct Case {
        std::vector<std::string> args;
        // Each entry is an argument's index, counted from the subcommand as 0, and the byte offset
        // in that argument where the value begins.
        std::vector<SecretValue> secrets;
    };
    // An offset of 0 means the value is an argument of its own. In "-fvppw" the dash and the
    // letters f, v and p take bytes 0 to 3, so the value starts at 4. In "--password=pw" the name
    // takes 10 bytes and the equals sign one, so it starts at 11.
    const Case cases[] = {
        {{"decrypt", "-i", "x.cry", "-p", "pw"}, {{4, 0}}},
        {{"decrypt", "-i", "x.cry", "-ppw"}, {{3, 2}}},
        {{"decrypt", "-i", "x.cry", "-p=pw"}, {{3, 3}}},
        {{"decrypt", "-i", "x.cry", "-fvppw"}, {{3, 4}}},
        {{"decrypt", "-fp", "pw", "-i", "x.cry"}, {{2, 0}}},
        {{"encrypt", "--password", "pw", "-i", "a"}, {{2, 0}}},
        {{"encrypt", "-i", "a", "--password=pw"}, {{3, 11}}},
        {{"encrypt", "-i", "a"}, {}},
        {{"info", "-v", "f.cry"}, {}},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        // The positions mean something only after a successful parse, so a failure here ends the
        // test before anything is wiped.
        ASSERT_EQ(r.kind, Kind::Parsed) << r.text;
        EXPECT_EQ(r.secrets, c.secrets) << c.args[1];
        std::vector<std::string> args = c.args;
        std::vector<std::vector<char>> raw_storage;
        // Writable buffers in the shape of argv. The extra byte copies the terminating NUL, which
        // the std::string(raw[i]) checks below need to find the end.
        for (const auto& a : c.args) raw_storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
        std::vector<char*> raw;
        // These pointers refer into raw_storage, which has to stay alive and unchanged until the
        // last check of the row.
        for (auto& a : raw_storage) raw.push_back(a.data());
        wipe_secret_values(r, args, raw);
        for (std::size_t i = 0; i < args.size(); ++i) {
            EXPECT_EQ(args[i].find("pw"), std::string::npos) << i;
            EXPECT_EQ(std::string(raw[i]).find("pw"), std::string::npos) << i;
            // The wipe overwrites the value in place and doesn't shorten the argument.
            EXPECT_EQ(args[i].size(), c.args[i].size());
        }
        EXPECT_EQ(std::string(raw[0]), c.args[0]);
    }
}

TEST(CliArgs, ParsedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        Cli expected;
    };
    // An empty pair of braces means the option was absent, while "" means it was given an empty
    // value, as with -p "" here. Algorithm names come back as typed, so "CHACHA20" keeps its
    // capitals and even an empty name passes the parser. In "-fvia.txt", f and v are flags and i
    // takes the rest, "a.txt". A lone "-" counts as a value, and after "--" a name with a leading
    // dash is a plain file.
    const Case cases[] = {
        {{"encrypt", "-i", "a.txt"}, EncryptArgs{"a.txt", {}, {}, "aes-gcm", "argon2id", false, false}},
        {{"encrypt", "--algo", "CHACHA20", "-i", "a.txt"},
         EncryptArgs{"a.txt", {}, {}, "CHACHA20", "argon2id", false, false}},
        {{"encrypt", "--input=a b", "--kdf=pbkdf2", "-o", "x.cry", "-p", "", "-fv"},
         EncryptArgs{"a b", "x.cry", "", "aes-gcm", "pbkdf2", true, true}},
        {{"encrypt", "-fvia.txt", "-pä pw", "--algo", ""},
         EncryptArgs{"a.txt", {}, "ä pw", "", "argon2id", true, true}},
        {{"encrypt", "-i", "a", "--password=-dash"},
         EncryptArgs{"a", {}, "-dash", "aes-gcm", "argon2id", false, false}},
        {{"encrypt", "-i", "-"}, EncryptArgs{"-", {}, {}, "aes-gcm", "argon2id", false, false}},
        {{"decrypt", "-i", "x.cry", "-o", "out", "--password", "pw", "--force", "--verbose"},
         DecryptArgs{"x.cry", "out", "pw", true, true}},
        {{"decrypt", "--input", "x.zip"}, DecryptArgs{"x.zip", {}, {}, false, false}},
        // The password file is a path, never wiped from the command line.
        {{"encrypt", "-i", "a", "--password-file", "pw.txt"},
         EncryptArgs{"a", {}, {}, "aes-gcm", "argon2id", false, false, "pw.txt"}},
        {{"decrypt", "--password-file=-", "-i", "x.cry"}, DecryptArgs{"x.cry", {}, {}, false, false, "-"}},
        {{"info", "file.cry", "-v"}, InfoArgs{"file.cry", true}},
        {{"info", "-v", "file.cry"}, InfoArgs{"file.cry", true}},
        {{"info", "--", "-odd.cry"}, InfoArgs{"-odd.cry", false}},
        {{"info", "help"}, InfoArgs{"help", false}},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_EQ(r.kind, Kind::Parsed) << c.args[0] << " " << r.text;
        EXPECT_EQ(r.cli, c.expected) << r.text;
    }
}

TEST(CliArgs, UsageErrorsNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        std::string usage;
    };
    // An option-like word isn't taken as a value, so "-i -v" lacks its input, whereas
    // "--password=-dash" in the table above works. Short and long spellings count as the same
    // option, so "-f" with "--force" is a repeat. The two password options conflict in either
    // order, with the same message. Options belong to their subcommand: "--algo" is unknown to
    // decrypt.
    const Case cases[] = {
        {{}, "a subcommand is required", "Usage: corvalen-vault <COMMAND>"},
        {{"foo"}, "unrecognized subcommand 'foo'", "Usage: corvalen-vault <COMMAND>"},
        {{"--verbose"}, "unexpected argument '--verbose' found", "Usage: corvalen-vault <COMMAND>"},
        {{"encrypt"},
         "the following required arguments were not provided:\n  --input <FILE>",
         "Usage: corvalen-vault encrypt [OPTIONS] --input <FILE>"},
        {{"encrypt", "-i"}, "a value is required for '--input <FILE>' but none was supplied", "encrypt"},
        {{"encrypt", "-i", "-v"}, "a value is required for '--input <FILE>'", "encrypt"},
        {{"encrypt", "-a", "chacha20", "-i", "a"}, "unexpected argument '-a' found", "encrypt"},
        {{"encrypt", "-i", "a", "-V"}, "unexpected argument '-V' found", "encrypt"},
        {{"encrypt", "-i", "a", "-i", "b"}, "the argument '--input <FILE>' cannot be used multiple times", "encrypt"},
        {{"encrypt", "-f", "-i", "a", "--force"}, "the argument '--force' cannot be used multiple times", "encrypt"},
        {{"encrypt", "-i", "a", "--force=1"}, "unexpected value '1' for '--force' found", "encrypt"},
        {{"encrypt", "-i", "a", "stray"}, "unexpected argument 'stray' found", "encrypt"},
        {{"decrypt", "--algo", "aes-gcm", "-i", "x.cry"},
         "unexpected argument '--algo' found",
         "Usage: corvalen-vault decrypt [OPTIONS] --input <FILE>"},
        {{"info"},
         "the following required arguments were not provided:\n  <FILE>",
         "Usage: corvalen-vault info [OPTIONS] <FILE>"},
        {{"info", "-i", "f.cry"}, "unexpected argument '-i' found", "info"},
        {{"info", "a.cry", "b.cry"}, "unexpected argument 'b.cry' found", "info"},
        {{"help", "nope"}, "unrecognized subcommand 'nope'", "<COMMAND>"},
        {{"info", "ok.cry", "\xff"}, "invalid UTF-8 was detected in one or more arguments", "<COMMAND>"},
        {{"encrypt", "-i", "a", "-p", "pw", "--password-file", "f"},
         "the argument '--password-file <FILE>' cannot be used with '--password <PASSWORD>'",
         "encrypt"},
        {{"decrypt", "--password-file", "f", "-ppw", "-i", "x.cry"},
         "the argument '--password-file <FILE>' cannot be used with '--password <PASSWORD>'",
         "decrypt"},
        {{"info", "--password-file", "f", "x.cry"}, "unexpected argument '--password-file' found", "info"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        EXPECT_EQ(r.kind, Kind::UsageError) << r.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. A row may therefore give just the beginning of a message, as the "-i -v" row does.
        EXPECT_EQ(r.text.rfind("error: " + c.message, 0), 0u) << r.text;
        EXPECT_NE(r.text.find(c.usage), std::string::npos) << r.text;
    }
}

TEST(CliArgs, HelpAndVersion) {
    EXPECT_EQ(parse({"-V"}).text, "corvalen-vault 4.0.0\n");
    EXPECT_EQ(parse({"--version"}).kind, Kind::Version);
    // The first row names its type so that the compiler can deduce the list's element type; the
    // other rows can then be bare braces. Help wins over a missing required argument: "encrypt -h"
    // has no input and still isn't a usage error.
    for (std::vector<std::string> args : {std::vector<std::string>{"-h"},
                                          {"--help"},
                                          {"help"},
                                          {"help", "info"},
                                          {"encrypt", "-h"},
                                          {"decrypt", "--help"},
                                          {"info", "-vh"},
                                          {"encrypt", "-i", "a", "--help"}})
        EXPECT_EQ(parse(args).kind, Kind::Help) << args[0];
    // -h gives the short about, --help the long one.
    EXPECT_EQ(parse({"-h"}).text.rfind("Corvalen Dovez - Encrypt and decrypt .tavrin files (.cry or .zip)\n", 0), 0u);
    // The algorithms' line lists the table's labels, in its order.
    std::string algorithms = "Algorithms: ";
    for (const auto& row : tavrin::kCiphers) {
        // Comparing addresses finds the first row, which gets no comma. This works only because
        // row is a reference; a copy would have another address and put a comma before the first
        // label too.
        if (&row != &tavrin::kCiphers.front()) algorithms += ", ";
        algorithms += row.label;
    }
    EXPECT_EQ(parse({"--help"})
                  .text.rfind("CLI tool to encrypt and decrypt files with Corvalen Dovez.\n"
                              "Supports modes: Password (PBKDF2/Argon2id).\n" +
                                  algorithms +
                                  ".\n"
                                  "Formats: .cry (JSON) or .zip (containing .cry file).\n\n",
                              0),
              0u);
    // Both spellings must give the same long text for a subcommand.
    EXPECT_EQ(parse({"help", "encrypt"}).text, parse({"encrypt", "--help"}).text);
}

}  // namespace
