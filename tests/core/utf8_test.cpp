#include "util/utf8.hpp"

#include <gtest/gtest.h>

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
