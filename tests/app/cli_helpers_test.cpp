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
    };
    for (const auto& [recorded, expected] : cases) EXPECT_EQ(output_name_from_document(recorded), expected) << recorded;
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
