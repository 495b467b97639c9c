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
    };
    for (const auto& [recorded, expected] : cases) EXPECT_EQ(output_name_from_document(recorded), expected) << recorded;
}

// The largest input whose header still ends in the scan window is accepted,
// one chunk more is refused; the name's length moves the boundary.
TEST(CliHelpers, ChunkedHeaderLimit) {
    constexpr std::uint64_t MiB = 1 << 20;
    for (std::string name : {std::string("a"), std::string(200, 'x'), std::string("\x01\x02\x03")}) {
        std::uint64_t lo = 4, hi = 10000;  // in chunks
        while (lo + 1 < hi) {
            std::uint64_t mid = (lo + hi) / 2;
            (chunked_header_length(mid * MiB, name) ? lo : hi) = mid;
        }
        auto last = chunked_header_length(lo * MiB, name);
        ASSERT_TRUE(last);
        EXPECT_LE(*last, tavrin::HEADER_SCAN_LIMIT);
        EXPECT_GT(*last + 32, tavrin::HEADER_SCAN_LIMIT);  // one more tag line would not fit
        EXPECT_FALSE(chunked_header_length(lo * MiB + 1, name));
        EXPECT_GT(lo * MiB, 6 * 1024 * MiB);
    }
    EXPECT_TRUE(chunked_header_length(3 * MiB + 1, "a"));
    EXPECT_FALSE(chunked_header_length(std::uint64_t{1} << 40, "a"));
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
