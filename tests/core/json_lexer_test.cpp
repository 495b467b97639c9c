// The one JSON lexer, alone and under both readers built over it (the page's
// calls and the service's replies): the same numbers, read or refused alike.
#include "util/json_lexer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "api/records.hpp"
#include "util/secret_json.hpp"

using tavrin::JsonLexer;
using tavrin::JsonNumber;
using tavrin::JsonTextBuffer;
using tavrin::JsonToken;

namespace {

std::vector<JsonToken> tokens_of(std::string_view text, tavrin::JsonLexerOptions options, bool& failed) {
    JsonLexer lexer(text, options);
    std::vector<JsonToken> out;
    failed = false;
    for (;;) {
        auto t = lexer.next();
        if (!t) {
            failed = true;
            return out;
        }
        out.push_back(*t);
        if (*t == JsonToken::End) return out;
    }
}

// A number token's value as a double, whichever kind the lexer gave it.
double value_of(const tavrin::JsonNumber& n) {
    using K = tavrin::JsonNumber::Kind;
    return n.kind == K::Unsigned ? static_cast<double>(n.u) : n.kind == K::Signed ? static_cast<double>(n.i) : n.d;
}

}  // namespace

TEST(JsonLexer, TokensOptionsAndDecodedText) {
    using T = JsonToken;
    bool failed = false;
    EXPECT_EQ(tokens_of(R"( {"a":[1,"x",true,false,null,{}],"b":{}} )", {}, failed),
              (std::vector<T>{T::ObjectStart, T::Key, T::ArrayStart, T::Number, T::String, T::True, T::False, T::Null,
                              T::ObjectStart, T::ObjectEnd, T::ArrayEnd, T::Key, T::ObjectStart, T::ObjectEnd,
                              T::ObjectEnd, T::End}));
    EXPECT_FALSE(failed);

    // A byte-order mark only where the options allow it; depth as given.
    tokens_of("\xEF\xBB\xBF[]", {}, failed);
    EXPECT_TRUE(failed);
    tokens_of("\xEF\xBB\xBF[]", {.byte_order_mark = true}, failed);
    EXPECT_FALSE(failed);
    tokens_of("[[[]]]", {.max_depth = 3}, failed);
    EXPECT_FALSE(failed);
    tokens_of("[[[[]]]]", {.max_depth = 3}, failed);
    EXPECT_TRUE(failed);

    // A failure stays; End repeats; nothing may follow the value.
    JsonLexer broken("[1 2]", {});
    EXPECT_EQ(broken.next(), T::ArrayStart);
    EXPECT_EQ(broken.next(), T::Number);
    EXPECT_EQ(broken.next(), std::nullopt);
    EXPECT_EQ(broken.next(), std::nullopt);
    JsonLexer done("7", {});
    EXPECT_EQ(done.next(), T::Number);
    EXPECT_EQ(done.next(), T::End);
    EXPECT_EQ(done.next(), T::End);
    tokens_of("7 8", {}, failed);
    EXPECT_TRUE(failed);

    // Strings are appended, decoded, to the buffer given, and only checked
    // without one.
    JsonTextBuffer text{'>'};
    JsonLexer strings(R"({"k\u00e9y":"\ud83d\udd12\n","skip":"x"})", {});
    EXPECT_EQ(strings.next(&text), T::ObjectStart);
    EXPECT_EQ(strings.next(&text), T::Key);
    EXPECT_EQ(std::string(text.begin(), text.end()), ">k\xC3\xA9y");
    EXPECT_EQ(strings.next(&text), T::String);
    EXPECT_EQ(std::string(text.begin(), text.end()), ">k\xC3\xA9y\xF0\x9F\x94\x92\n");
    EXPECT_EQ(strings.next(), T::Key);
    EXPECT_EQ(strings.next(), T::String);
    EXPECT_EQ(strings.next(), T::ObjectEnd);
    EXPECT_EQ(text.size(), 10u);
}

// Every number form, against what a strict reader (exact decimal arithmetic,
// then the nearest double) answers: read as that value, or refused because
// no double holds it. A number is never read as another value.
TEST(JsonLexer, NumbersAsAStrictReaderReadsThemInBothReaders) {
    using K = JsonNumber::Kind;
    struct Case {
        std::string text;
        std::optional<K> kind;  // none: refused
        double value = 0;
    };
    const Case cases[] = {
        {"0", K::Unsigned, 0},
        {"-0", K::Unsigned, 0},
        {"-0.0", K::Float, 0},
        {"-0e5", K::Float, 0},
        {"0e99999", K::Float, 0},
        {"-1", K::Signed, -1},
        {"18446744073709551615", K::Unsigned, 18446744073709551615.0},
        {"18446744073709551616", K::Float, 1.8446744073709552e+19},
        {"-9223372036854775808", K::Signed, -9223372036854775808.0},
        {"-9223372036854775809", K::Float, -9.223372036854776e+18},
        {"123456789012345678901234567890", K::Float, 1.2345678901234568e+29},
        {"1.7976931348623157e308", K::Float, 1.7976931348623157e+308},
        {"1.7976931348623159e308", std::nullopt},
        {"-1.7976931348623159e308", std::nullopt},
        {"1e400", std::nullopt},
        {"-1e400", std::nullopt},
        {"5e-324", K::Float, 5e-324},
        {"3e-324", K::Float, 5e-324},
        {"2.4703282292062328e-324", K::Float, 5e-324},
        {"2.4703282292062327e-324", std::nullopt},
        {"2e-324", std::nullopt},
        {"1e-400", std::nullopt},
        {"-1e-400", std::nullopt},
        {"0.0000001e-400", std::nullopt},
        // 1e-331: far below the smallest double, not infinity.
        {"0." + std::string(330, '0') + "1", std::nullopt},
        // About 7.9e394: far beyond the largest double, not zero.
        {"7" + std::string(399, '8') + "e-5", std::nullopt},
        // A whole number beyond a double's range.
        {"1" + std::string(400, '0'), std::nullopt},
        // Long forms of one.
        {"1" + std::string(400, '0') + "e-400", K::Float, 1},
        {"0." + std::string(399, '0') + "1e400", K::Float, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " (" + std::to_string(c.text.size()) + " bytes)");
        JsonLexer lexer(c.text, {});
        const auto token = lexer.next();
        ASSERT_EQ(token.has_value(), c.kind.has_value());
        if (c.kind) {
            const auto& n = lexer.number();
            ASSERT_EQ(n.kind, *c.kind);
            const double read = value_of(n);
            EXPECT_EQ(read, c.value);
            EXPECT_FALSE(c.value == 0 && std::signbit(read)) << "zero reads as 0, never -0";
        }

        // The page's calls.
        auto call = tavrin::parse_secret_json("[" + c.text + "]");
        ASSERT_EQ(call.has_value(), c.kind.has_value());
        if (call) {
            EXPECT_EQ((*call)[0].get<double>(), c.value);
            EXPECT_FALSE(c.value == 0 && std::signbit((*call)[0].get<double>()));
        }

        // The service's replies, read under a key and dropped under another.
        std::optional<std::int64_t> i64;
        std::optional<std::uint64_t> u64;
        const tavrin::api::ServiceField signed_field[] = {{"a", false, tavrin::api::loose_integer(i64)}};
        const tavrin::api::ServiceField unsigned_field[] = {{"a", false, tavrin::api::loose_integer(u64)}};
        EXPECT_EQ(tavrin::api::read_members_reply(R"({"a":)" + c.text + "}", signed_field).has_value(),
                  c.kind.has_value());
        EXPECT_EQ(tavrin::api::read_members_reply(R"({"a":)" + c.text + "}", unsigned_field).has_value(),
                  c.kind.has_value());
        EXPECT_EQ(tavrin::api::read_members_reply(R"({"x":[)" + c.text + "]}", signed_field).has_value(),
                  c.kind.has_value());
        if (c.kind == K::Unsigned && c.value == 0) {
            EXPECT_EQ(i64, 0);
            EXPECT_EQ(u64, 0u);
        }
    }
}

// The options the settings and the document header read with: numbers as a
// general parser reads them, and dropped values checked for grammar only.
TEST(JsonLexer, GeneralNumbersAndDroppedValuesCheckedForGrammarOnly) {
    using K = JsonNumber::Kind;
    struct Number {
        const char* text;
        std::optional<K> kind;
        double value = 0;
        bool negative = false;
    };
    for (const auto& c :
         {Number{"-0", K::Signed, 0}, Number{"-0.0", K::Float, 0, true}, Number{"1e-400", K::Float, 0},
          Number{"-1e-400", K::Float, 0, true}, Number{"2e-324", K::Float, 0}, Number{"5e-324", K::Float, 5e-324},
          Number{"1e400", std::nullopt}, Number{"-1e400", std::nullopt}, Number{"7", K::Unsigned, 7}}) {
        SCOPED_TRACE(c.text);
        JsonLexer lexer(c.text, {.numbers = tavrin::JsonNumbers::General});
        const auto token = lexer.next();
        ASSERT_EQ(token.has_value(), c.kind.has_value());
        if (!c.kind) continue;
        const auto& n = lexer.number();
        ASSERT_EQ(n.kind, *c.kind);
        const double read = value_of(n);
        EXPECT_EQ(read, c.value);
        EXPECT_EQ(std::signbit(read), c.negative);
    }

    struct Dropped {
        std::string text;
        bool grammar_only_reads;  // with the option
        bool strict_reads;        // without it
    };
    const Dropped cases[] = {
        {"\"\xff\xc3\"", true, false},
        {R"("\ud800")", true, false},
        {R"("\udc00\ud800")", true, false},
        {"[1e400,-1e999,1e-400]", true, false},
        {"{\"\\ud800\":\"\xc0\"}", true, false},
        {R"([1,{"a":[null,true,"x"]}])", true, true},
        {"[1,]", false, false},
        {R"("\x")", false, false},
        {R"("\u12G4")", false, false},
        {"\"a\nb\"", false, false},
        {"[01]", false, false},
        {"{\"a\"}", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (const bool grammar_only : {true, false}) {
            const std::string text_in_array = "[" + c.text + ",\"kept\"]";
            JsonLexer lexer(text_in_array, {.dropped_grammar_only = grammar_only});
            ASSERT_EQ(lexer.next(), JsonToken::ArrayStart);
            const bool dropped = lexer.skip();
            EXPECT_EQ(dropped, grammar_only ? c.grammar_only_reads : c.strict_reads);
            if (!dropped) continue;
            // What follows is read as strictly as ever.
            JsonTextBuffer text;
            EXPECT_EQ(lexer.next(&text), JsonToken::String);
            EXPECT_EQ(std::string(text.begin(), text.end()), "kept");
            EXPECT_TRUE(lexer.at_close());
            EXPECT_EQ(lexer.next(), JsonToken::ArrayEnd);
            EXPECT_EQ(lexer.next(), JsonToken::End);
        }
        // A read value is checked strictly whatever the option.
        const std::string alone = "[" + c.text + "]";
        JsonLexer read(alone, {.dropped_grammar_only = true});
        bool failed = false;
        JsonTextBuffer text;
        for (auto t = read.next(&text); !failed; t = read.next(&text)) {
            if (!t) failed = true;
            if (t == JsonToken::End) break;
        }
        EXPECT_EQ(failed, !c.strict_reads);
    }
}
