// The reader of JSON texts that may hold passwords gives the tree the general
// parser gives, or fails where it fails.
#include "util/secret_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using tavrin::parse_secret_json;
using json = nlohmann::json;

TEST(SecretJson, GivesTheGeneralParsersTreeOrFailsWhereItFails) {
    const std::string cases[] = {
        R"({"cmd":"login","args":{"email":"a@b.c","password":"p\u00e4ss \"w\\/rd\""}})",
        R"({"a":[1,-1,0,1.5,-2e3,1E+2,18446744073709551615,18446744073709551616,-9223372036854775808,
                 -9223372036854775809,true,false,null,"",[],{}]})",
        R"({"dup":"first","dup":"second"})",
        R"("\ud83d\udd12 \u0000 \t\b\f\n\r")",
        " \t\r\n[ 1 , { \"k\" : [ ] } ] \n",
        "\xEF\xBB\xBF{}",
        R"("\u00e9 é ✓ 🔒")",
        "42",
        // Refused by both.
        "",
        " ",
        "{",
        R"({"a":1,})",
        "[1,]",
        "[01]",
        "[1.]",
        "[.5]",
        "[1e]",
        "[-]",
        "[+1]",
        R"(["\x"])",
        R"(["\u12"])",
        R"(["\ud800"])",
        R"(["\udc00"])",
        R"(["\ud800\u0041"])",
        "[\"a\nb\"]",
        "[\"\xff\"]",
        "[\"\xc3\"]",
        "[\"\xed\xa0\x80\"]",
        "{} x",
        "{}{}",
        "[tru]",
        "[nul]",
        "{'a':1}",
        "{a:1}",
        "[1 2]",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        auto general = json::parse(text, nullptr, false);
        auto ours = parse_secret_json(text);
        ASSERT_EQ(ours.has_value(), !general.is_discarded());
        if (!ours) continue;
        EXPECT_EQ(ours->dump(), general.dump());
        // Same kinds, not only the same text: the argument readers tell them apart.
        std::function<void(const json&, const json&)> same_kinds = [&](const json& a, const json& b) {
            ASSERT_EQ(a.type(), b.type()) << a.dump();
            if (a.is_structured()) {
                auto i = a.begin();
                for (auto j = b.begin(); j != b.end(); ++i, ++j) same_kinds(*i, *j);
            }
        };
        same_kinds(*ours, general);
    }
}

TEST(SecretJson, NumbersBeyondADoubleDeepNestingAndANul) {
    // Refused, where the general parser reads the tiny one as zero.
    for (const char* text : {"[1e400]", "[-1e400]", "[1e-400]"}) EXPECT_FALSE(parse_secret_json(text)) << text;
    EXPECT_TRUE(parse_secret_json(std::string(512, '[') + std::string(512, ']')));
    EXPECT_FALSE(parse_secret_json(std::string(513, '[') + std::string(513, ']')));
    // Far deeper than any call: refused rather than run out of stack.
    EXPECT_FALSE(parse_secret_json(std::string(100000, '[') + std::string(100000, ']')));
    // The general parser stops at a NUL; here it is a byte after the value.
    EXPECT_FALSE(parse_secret_json(std::string("{}\0{", 4)));
}
