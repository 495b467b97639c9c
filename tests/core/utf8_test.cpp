#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace tavrin;

TEST(Utf8, Validity) {
    struct Case {
        std::string text;
        bool valid;
    };
    for (const Case& c : {
             Case{"", true},
             Case{"plain ASCII \x7f", true},
             Case{std::string("nul \0 inside", 12), true},
             Case{"\xC2\x80", true},          // U+0080, smallest two-byte
             Case{"\xDF\xBF", true},          // U+07FF
             Case{"\xE0\xA0\x80", true},      // U+0800, smallest three-byte
             Case{"\xED\x9F\xBF", true},      // U+D7FF, below the surrogates
             Case{"\xEE\x80\x80", true},      // U+E000, above them
             Case{"\xEF\xBF\xBF", true},      // U+FFFF
             Case{"\xF0\x90\x80\x80", true},  // U+10000, smallest four-byte
             Case{"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the largest
             Case{"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
             Case{"\x80", false},  // lone continuation byte
             Case{"\xBF", false},
             Case{"\xC0\x80", false},          // overlong NUL
             Case{"\xC1\xBF", false},          // overlong
             Case{"\xE0\x9F\xBF", false},      // overlong three-byte
             Case{"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
             Case{"\xED\xA0\x80", false},      // U+D800, a surrogate
             Case{"\xED\xBF\xBF", false},      // U+DFFF
             Case{"\xF4\x90\x80\x80", false},  // above U+10FFFF
             Case{"\xF5\x80\x80\x80", false},
             Case{"\xF8\x88\x80\x80\x80", false},  // five-byte form
             Case{"\xFE", false},
             Case{"\xFF", false},
             Case{"\xC3", false},  // truncated at the end
             Case{"\xE2\x82", false},
             Case{"\xF0\x9F\x98", false},
             Case{"\xC3x", false},  // continuation missing
             Case{"\xE2\x82x", false},
             Case{"\xE2x\xAC", false},
             Case{"\xF0\x9F\x98x", false},
             Case{"ok\xC3\xA9\xA9", false},  // one continuation too many
         }) {
        EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

// Long ASCII runs are checked a word at a time: a bad or good sequence must
// be seen wherever it falls against the word edges.
TEST(Utf8, SequencesAmongLongAsciiRuns) {
    for (std::size_t before = 0; before < 18; ++before) {
        for (std::size_t after : {0u, 3u, 9u}) {
            const std::string pad_a(before, 'a'), pad_b(after, 'b');
            EXPECT_TRUE(is_valid_utf8(pad_a + "\xF0\x9F\x98\x80" + pad_b)) << before << "/" << after;
            EXPECT_FALSE(is_valid_utf8(pad_a + "\x80" + pad_b)) << before << "/" << after;
            EXPECT_FALSE(is_valid_utf8(pad_a + "\xE2\x82" + pad_b)) << before << "/" << after;
        }
    }
}

TEST(Utf8, SequenceLengthAtTheStart) {
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0},
        {"a\xFF", 1},
        {"\xC3\xA9x", 2},
        {"\xE2\x82\xAC\xC3", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xC3", 0},              // truncated
        {"\xF0\x9F\x98", 0},      // truncated
        {"\xE0\x9F\xBF", 0},      // overlong
        {"\xED\xA0\x80", 0},      // surrogate
        {"\xE2\x82x", 0},         // continuation missing
        {"\x80", 0},              // continuation first
        {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
    };
    for (const auto& [text, length] : cases)
        EXPECT_EQ(utf8_sequence_length(text), length) << testing::PrintToString(text);
}

TEST(Utf8, EncodesEveryLengthAtItsBounds) {
    const std::pair<char32_t, std::string> cases[] = {
        {U'\0', std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [cp, bytes] : cases) {
        std::string out = "x";
        append_utf8(out, cp);
        EXPECT_EQ(out, "x" + bytes) << static_cast<std::uint32_t>(cp);
    }
}
