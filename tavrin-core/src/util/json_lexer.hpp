#pragma once

// The one JSON lexer of the system (RFC 8259, strict), pulled token by
// token: each call gives the next token of one well-formed value, checking
// the grammar as it goes. Strings are decoded into a wiping buffer the caller
// gives, so a text that may hold a secret leaves no copy in freed memory.
// Readers go through the walk over it (util/json_walk.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "util/secure_buffer.hpp"

namespace tavrin {

// Where strings are decoded; wiped whenever it gives memory back.
using JsonTextBuffer = std::vector<char, WipingAllocator<char>>;

enum class JsonToken : std::uint8_t {
    ObjectStart,
    ObjectEnd,
    ArrayStart,
    ArrayEnd,
    Key,  // a member's key; its value follows
    String,
    Number,
    True,
    False,
    Null,
    End,  // the value is complete and only whitespace followed it
};

// A number as read. Whole numbers that fit 64 bits keep their exact value
// (-0 is the unsigned 0); every other number is the nearest double, and one
// no double holds (it would read as infinity, or as zero though it is not)
// is refused. Negative zero with a fraction or exponent reads as 0.0 too.
// JsonNumbers::General reads the last three cases as a general parser does.
struct JsonNumber {
    enum class Kind : std::uint8_t { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;  // Unsigned
    std::int64_t i = 0;   // Signed: below zero (or General's -0)
    double d = 0;         // Float
};

enum class JsonNumbers : std::uint8_t {
    // A number no double holds is refused; -0 reads as 0 in every form.
    Held,
    // As a general parser reads them, for texts one wrote: a number too
    // small for a double reads as the nearest one (0 or subnormal), too large
    // is refused, and zero keeps its sign ("-0" a signed 0, "-0.0" negative).
    General,
};

struct JsonLexerOptions {
    // Skip a leading byte-order mark (the page's calls); otherwise it is a
    // byte where no value may start.
    bool byte_order_mark = false;
    // Containers nested deeper than this are refused, so no reader over the
    // lexer runs out of stack.
    std::size_t max_depth = 64;
    JsonNumbers numbers = JsonNumbers::Held;
    // Values dropped by skip() are checked for their grammar only: the bytes
    // of their strings, the code units of their escapes and the size of their
    // numbers go unchecked (the document header, whose readers never
    // checked them). Otherwise dropped values are checked as read ones.
    bool dropped_grammar_only = false;
};

class JsonLexer {
public:
    JsonLexer(std::string_view text, JsonLexerOptions options);

    // The next token, or none where the text stops being one well-formed
    // value; after that every call gives none. Key and String append their
    // decoded text to `text` when it is given; without it, strings are only
    // checked. After End, calls give End again.
    std::optional<JsonToken> next(JsonTextBuffer* text = nullptr);

    // Drops the value the next token starts, checked as the options say; its
    // strings are never decoded. False where the text fails.
    bool skip();
    // Drops tokens until `depth` containers are open: what is left of the
    // containers opened since.
    bool skip_to_depth(std::size_t depth);
    // Whether the next token closes the innermost container.
    bool at_close();

    // The last Number token.
    const JsonNumber& number() const { return number_; }
    // Containers open around the next token.
    std::size_t depth() const { return open_.size(); }

private:
    enum class Expect : std::uint8_t { Value, ValueOrArrayEnd, KeyOrObjectEnd, Key, CommaOrEnd, Done };

    std::optional<JsonToken> fail();
    std::optional<JsonToken> value(JsonTextBuffer* text);
    std::optional<JsonToken> open(bool object);
    std::optional<JsonToken> close();
    std::optional<JsonToken> after_value(JsonToken token);
    std::optional<JsonToken> literal(std::string_view word, JsonToken token);
    bool string(JsonTextBuffer* text);
    bool scan_number();
    bool general_number(const char* start);
    void skip_space();
    std::size_t utf8_length() const;
    bool hex4(std::uint32_t& out);

    const char* p_;
    const char* end_;
    JsonLexerOptions options_;
    Expect expect_ = Expect::Value;
    bool failed_ = false;
    bool skipping_ = false;
    std::vector<bool> open_;  // one per open container: true for an object
    JsonNumber number_;
};

}  // namespace tavrin
