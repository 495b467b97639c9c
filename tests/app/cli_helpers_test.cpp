#include <gtest/gtest.h>

#include <string>

#include "cli/commands.hpp"
#include "cli/text.hpp"
#include "format/tavrin_doc.hpp"

using namespace corvalen::cli;

namespace {

TEST(CliHelpers, OutputNameNeverLeavesTheCurrentFolder) {
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"a/b/c.txt", "c.txt"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\x.txt", "x.txt"},
        {"C:\\Users\\me\\w.doc", "w.doc"},
        {"dir/", "dir"},
        {"C:report.pdf", "report.pdf"},
        {"", "file"},
        {".", "file"},
        {"..", "file"},
        {"/", "file"},
        {"\\\\", "file"},
        {"a/..", "file"},
        {"C:", "file"},
        {"C:\\", "file"},
        {std::string("a\0b", 3), "file"},
        {"ünï côdé.txt", "ünï côdé.txt"},
        {"evil\x1b]0;title\x07\n.txt", "evil_]0;title__.txt"},
        {"c1\xc2\x9b\x7f.txt", "c1__.txt"},
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "invoice_fdp.exe"},
        {"\xd8\x9c\xe2\x80\x8f\xe2\x81\xa6x\xe2\x81\xa9.txt", "___x_.txt"},
        // A sender's name never makes a hidden file: a leading dot becomes "_".
        {".bash_profile", "_bash_profile"},
        {"home/user/.ssh\\.profile", "_profile"},
        {"C:.hidden.txt", "_hidden.txt"},
        {"...", "_.."},
        {"\x1b.x", "_.x"},
    };
    for (const auto& [recorded, expected] : cases) EXPECT_EQ(output_name_from_document(recorded), expected) << recorded;
}

// A stored name longer than this folder takes (written on another system)
// is shortened at a character boundary, its extension kept.
TEST(CliHelpers, LongStoredNamesFitTheFolder) {
    std::string euros;
    for (int i = 0; i < 100; ++i) euros += "\xe2\x82\xac";
    const std::pair<std::string, std::string> cases[] = {
        {euros + ".pdf", euros.substr(0, 83 * 3) + ".pdf"},
        {"dir/" + euros + "x", euros.substr(0, 85 * 3)},
        {std::string(251, 's') + ".txt", std::string(251, 's') + ".txt"},
        {std::string(252, 's') + ".txt", std::string(251, 's') + ".txt"},
    };
    for (const auto& [recorded, expected] : cases) EXPECT_EQ(output_name_from_document(recorded), expected) << recorded;
}

// Whatever a document or an archive holds, the terminal sees no control
// character: named escapes for the common ones, hex for the rest of C0 and
// DEL and for bytes that are not UTF-8, braces for C1.
TEST(CliHelpers, TerminalTextEscapesControlCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ünï \\ text", "plain ünï \\ text"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b"
         "2J",
         "csi\\u{9b}2J"},
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
        {"bad\xff\xc3", "bad\\xff\\xc3"},
        // Direction controls would reorder what the terminal shows.
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "invoice\\u{202e}fdp.exe"},
        {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9",
         "\\u{61c}\\u{200e}\\u{200f}\\u{202a}\\u{2066}\\u{2069}"},
        {"zwsp\xe2\x80\x8b nnbsp\xe2\x80\xaf", "zwsp\xe2\x80\x8b nnbsp\xe2\x80\xaf"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(terminal_text(raw), shown) << raw;
}

TEST(CliHelpers, CaseMappingAndPrefixes) {
    EXPECT_EQ(unicode_lower("ChaCha20-Poly1305"), "chacha20-poly1305");
    EXPECT_EQ(unicode_lower("ÄES"), "äes");
    EXPECT_EQ(unicode_upper("certificate"), "CERTIFICATE");
    EXPECT_EQ(unicode_upper("certıficate"), "CERTIFICATE");  // dotless i
    EXPECT_EQ(first_chars("abc", 20), "abc");
    EXPECT_EQ(first_chars("ääääääääääääääääääääää", 20), "ääääääääääääääääääää");
    EXPECT_EQ(first_chars("", 20), "");
}

}  // namespace
