/*
 * Pins the exact text used to describe values in messages: strings with escapes, floating-point
 * numbers, and JSON values of both nlohmann flavours. The last test also follows that text into
 * the type errors built from it.
 */
#include "util/debug_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "util/json_text.hpp"

using namespace tavrin;

TEST(DebugText, QuotedStrings) {
    // The case with a NUL passes its length, 7, because a plain literal would end at the NUL. 0x7F
    // is escaped like the control characters below 0x20.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"line\nnext\r\ttab", R"("line\nnext\r\ttab")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x01\x1b\x1f\x7f", R"("\u{1}\u{1b}\u{1f}\u{7f}")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"\xFF", "\"\xFF\""},  // not UTF-8: passed through
    };
    for (const auto& [text, quoted] : cases) EXPECT_EQ(debug_quoted(text), quoted) << testing::PrintToString(text);
}

TEST(DebugText, Floats) {
    // Plain notation still holds at 1e15 and 0.0001, while 1e16 and 1.5e-9 use an exponent.
    // 9007199254740993 is 2^53 + 1, which no double can hold, so the literal itself already
    // becomes ...992.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-0.25, "-0.25"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {1.5e-9, "1.5e-9"},
        {1e15, "1000000000000000.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e16, "1e16"},
        {1e20, "1e20"},
        {1.5e300, "1.5e300"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(debug_float(value), text) << value;
}

// Both JSON flavours describe a value alike, whichever reader reports it.
TEST(DebugText, JsonFlavoursDescribeAlike) {
    for (const char* text :
         {"null", "true", "-7", "18446744073709551615", "1e20", "1.5e-9", R"("a\u0000b")", "[]", "{}"}) {
        EXPECT_EQ(describe_json_value(nlohmann::json::parse(text)),
                  describe_json_value(nlohmann::ordered_json::parse(text)))
            << text;
    }
    EXPECT_EQ(invalid_type_message(nlohmann::ordered_json(1e20), "a string"),
              "invalid type: floating point `1e20`, expected a string");
    auto none = read_json_optional_string(nlohmann::json(nullptr));
    // The outer result says the read succeeded, the inner optional that the value was null; a
    // wrong type such as `false` is an error instead.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(read_json_optional_string(nlohmann::json(false)).error(),
              "invalid type: boolean `false`, expected a string");
}
