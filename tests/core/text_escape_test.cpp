// The escaper's two forms: a JSON string exactly as nlohmann writes it, and
// the debug form of messages.

#include "util/text_escape.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace tavrin {
namespace {

std::string escaped(std::string_view text, EscapeForm form) {
    std::string out;
    append_escaped(out, text, form);
    return out;
}

TEST(TextEscape, JsonFormMatchesAJsonWriter) {
    std::string every_ascii;
    for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
    const std::string texts[] = {every_ascii, "caf\xC3\xA9 \xF0\x9F\x98\x80", "a\"b\\c/d", ""};
    for (const auto& text : texts) {
        EXPECT_EQ("\"" + escaped(text, EscapeForm::Json) + "\"", nlohmann::json(text).dump())
            << testing::PrintToString(text);
    }
}

TEST(TextEscape, FormsDifferOnlyWhereTheyShould) {
    struct Case {
        std::string text;
        const char* json;
        const char* debug;
    };
    const Case cases[] = {
        {std::string("\0", 1), R"(\u0000)", R"(\0)"},
        {"\b\f", R"(\b\f)", R"(\u{8}\u{c})"},
        {"\x01\x1b\x1f", R"(\u0001\u001b\u001f)", R"(\u{1}\u{1b}\u{1f})"},
        {"\x7f", "\x7f", R"(\u{7f})"},
        {"\n\r\t\"\\", R"(\n\r\t\"\\)", R"(\n\r\t\"\\)"},
        {"\xFF\xC3\xA9 ", "\xFF\xC3\xA9 ", "\xFF\xC3\xA9 "},  // bytes from 0x80 kept as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.text, EscapeForm::Json), c.json) << testing::PrintToString(c.text);
        EXPECT_EQ(escaped(c.text, EscapeForm::Debug), c.debug) << testing::PrintToString(c.text);
        // The size is told before anything is written.
        EXPECT_EQ(escaped_size(c.text, EscapeForm::Json), std::string_view(c.json).size());
        EXPECT_EQ(escaped_size(c.text, EscapeForm::Debug), std::string_view(c.debug).size());
    }
}

}  // namespace
}  // namespace tavrin
