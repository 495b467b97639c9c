/*
 * Pulls JSON tokens from a text with a small state machine. expect_ says what may come next and
 * open_ remembers whether each open container is an object, so next() can pick the right rule and
 * close() can match brackets. Scalars and closed containers end in after_value(), which returns
 * the machine to the enclosing container or to the end of the text. A failure is kept in failed_
 * and stops all later reading. Skipping runs the same machine without a text buffer, with
 * skipping_ set so that strings and numbers may be checked more loosely.
 */
#include "util/json_lexer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace tavrin {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends one code point as one to four UTF-8 bytes. U+00E9 takes the second branch: 0xC0 | 3 and
// 0x80 | 0x29 give C3 A9.
void put_utf8(JsonTextBuffer& out, std::uint32_t cp) {
    auto put = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | cp >> 6);
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | cp >> 12);
        put(0x80 | (cp >> 6 & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | cp >> 18);
        put(0x80 | (cp >> 12 & 0x3F));
        put(0x80 | (cp >> 6 & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

JsonLexer::JsonLexer(std::string_view text, JsonLexerOptions options)
    : p_(text.data()), end_(text.data() + text.size()), options_(options) {
    if (options_.byte_order_mark && text.starts_with("\xEF\xBB\xBF")) p_ += 3;
}

std::optional<JsonToken> JsonLexer::fail() {
    failed_ = true;
    return std::nullopt;
}

void JsonLexer::skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
}

// Each state consumes exactly one token, along with the comma before it or the colon after a key.
// Done leaves expect_ as it is, which is why End can be repeated.
std::optional<JsonToken> JsonLexer::next(JsonTextBuffer* text) {
    if (failed_) return std::nullopt;
    skip_space();
    switch (expect_) {
        case Expect::Done:
            if (p_ != end_) return fail();
            return JsonToken::End;
        case Expect::CommaOrEnd:
            if (p_ == end_) return fail();
            if (*p_ == (open_.back() ? '}' : ']')) return close();
            if (*p_ != ',') return fail();
            ++p_;
            skip_space();
            // After a comma an array must have a value and an object must have a key, so neither
            // "[1,]" nor a trailing comma before "}" passes.
            if (!open_.back()) return value(text);
            [[fallthrough]];
        case Expect::Key:
            if (p_ == end_ || *p_ != '"') return fail();
            if (!string(text)) return fail();
            skip_space();
            if (p_ == end_ || *p_ != ':') return fail();
            ++p_;
            expect_ = Expect::Value;
            return JsonToken::Key;
        case Expect::KeyOrObjectEnd:
            if (p_ != end_ && *p_ == '}') return close();
            // A first key follows the same rule as later ones. The state is changed before the
            // call, so it recurses only once.
            expect_ = Expect::Key;
            return next(text);
        case Expect::ValueOrArrayEnd:
            if (p_ != end_ && *p_ == ']') return close();
            return value(text);
        case Expect::Value:
            return value(text);
    }
    return fail();
}

// Reads without a buffer, so no string is decoded. When no more than `depth` containers are open
// it consumes nothing and succeeds unless the lexer has already failed.
bool JsonLexer::skip_to_depth(std::size_t depth) {
    skipping_ = true;
    while (!failed_ && open_.size() > depth) (void)next();
    skipping_ = false;
    return !failed_;
}

bool JsonLexer::skip() {
    // The depth is taken before the first token. A scalar leaves it unchanged and nothing more is
    // read; for "[1,2]" the start raises it by one, and tokens are dropped until the matching end
    // brings it back.
    const std::size_t base = open_.size();
    skipping_ = true;
    const bool read = next().has_value();
    skipping_ = false;
    return read && skip_to_depth(base);
}

// Only whitespace is consumed, and expect_ stays as it is, so the following next() sees the same
// token. False also covers ended or malformed text, which next() then reports as a failure.
bool JsonLexer::at_close() {
    if (failed_) return false;
    skip_space();
    if (p_ == end_) return false;
    switch (expect_) {
        case Expect::ValueOrArrayEnd:
            return *p_ == ']';
        case Expect::KeyOrObjectEnd:
            return *p_ == '}';
        case Expect::CommaOrEnd:
            return *p_ == (open_.back() ? '}' : ']');
        case Expect::Value:
        case Expect::Key:
        case Expect::Done:
            return false;
    }
    return false;
}

std::optional<JsonToken> JsonLexer::after_value(JsonToken token) {
    // With no container open, the finished value was the outermost one, and only whitespace may
    // follow.
    expect_ = open_.empty() ? Expect::Done : Expect::CommaOrEnd;
    return token;
}

std::optional<JsonToken> JsonLexer::open(bool object) {
    // Checked before the push: with a limit of 64, the 64th nested container opens and the 65th is
    // refused.
    if (open_.size() >= options_.max_depth) return fail();
    ++p_;
    open_.push_back(object);
    expect_ = object ? Expect::KeyOrObjectEnd : Expect::ValueOrArrayEnd;
    return object ? JsonToken::ObjectStart : JsonToken::ArrayStart;
}

// Callers have already matched the bracket to the innermost container, so open_ is not empty here.
// The closed container counts as a finished value of the one around it.
std::optional<JsonToken> JsonLexer::close() {
    ++p_;
    const bool object = open_.back();
    open_.pop_back();
    return after_value(object ? JsonToken::ObjectEnd : JsonToken::ArrayEnd);
}

std::optional<JsonToken> JsonLexer::literal(std::string_view word, JsonToken token) {
    // The length is compared first so that the view never reaches past end_. What follows the word
    // is left to the next call: "nullx" gives Null, then fails at the "x".
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return fail();
    p_ += word.size();
    return after_value(token);
}

std::optional<JsonToken> JsonLexer::value(JsonTextBuffer* text) {
    if (p_ == end_) return fail();
    switch (*p_) {
        case '{':
            return open(true);
        case '[':
            return open(false);
        case '"':
            if (!string(text)) return fail();
            return after_value(JsonToken::String);
        case 't':
            return literal("true", JsonToken::True);
        case 'f':
            return literal("false", JsonToken::False);
        case 'n':
            return literal("null", JsonToken::Null);
        default:
            if (!scan_number()) return fail();
            return after_value(JsonToken::Number);
    }
}

// p_ may have moved when this returns false; the callers then fail the whole lexer, so the
// position no longer matters.
bool JsonLexer::hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hex_digit(*p_++);
        if (h < 0) return false;
        out = out << 4 | static_cast<std::uint32_t>(h);
    }
    return true;
}

// Length of the well-formed UTF-8 sequence at p_ (its first byte at or above
// 0x80), or 0: no overlong forms, surrogates or code points past U+10FFFF.
std::size_t JsonLexer::utf8_length() const {
    const auto* s = reinterpret_cast<const unsigned char*>(p_);
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
    const unsigned char c = s[0];
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 2) return 0;
        // After E0, a second byte below A0 would encode something under U+0800, which fits two
        // bytes. After ED, one above 9F would land in the surrogates: ED A0 80 would be U+D800.
        if (c == 0xE0 && s[1] < 0xA0) return 0;
        if (c == 0xED && s[1] > 0x9F) return 0;
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 2) return 0;
        // The same narrowing for four bytes: F0 with less than 90 would be under U+10000, and F4
        // with more than 8F would exceed U+10FFFF.
        if (c == 0xF0 && s[1] < 0x90) return 0;
        if (c == 0xF4 && s[1] > 0x8F) return 0;
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Expects p_ at the opening quote and leaves it after the closing one. Plain stretches are copied
// in one piece and escapes are decoded one by one between them. On failure, `text` may already
// hold the part decoded so far.
bool JsonLexer::string(JsonTextBuffer* text) {
    ++p_;
    const bool loose = !text && skipping_ && options_.dropped_grammar_only;
    for (;;) {
        const char* run = p_;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\' || c < 0x20) break;
            if (c < 0x80 || loose) {
                ++p_;
                continue;
            }
            const std::size_t n = utf8_length();
            if (n == 0) return false;
            p_ += n;
        }
        if (text) text->insert(text->end(), run, p_);
        // The scan also stops at a raw control character, which JSON allows only in escaped form,
        // and at the end of the text when the closing quote is absent.
        if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
        if (*p_++ == '"') return true;
        if (p_ == end_) return false;
        const char e = *p_++;
        std::uint32_t cp = 0;
        switch (e) {
            case '"':
            case '\\':
            case '/':
                cp = static_cast<unsigned char>(e);
                break;
            case 'b':
                cp = '\b';
                break;
            case 'f':
                cp = '\f';
                break;
            case 'n':
                cp = '\n';
                break;
            case 'r':
                cp = '\r';
                break;
            case 't':
                cp = '\t';
                break;
            case 'u': {
                if (!hex4(cp)) return false;
                // Surrogate pairing is not checked here. cp may be half of a pair, but loose
                // implies that `text` is null, so it is never encoded.
                if (loose) break;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate without its high one
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                break;
            }
            default:
                return false;
        }
        if (text) put_utf8(*text, cp);
    }
}

bool JsonLexer::scan_number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone: "01" reads as 0, and the next call fails at the "1".
    if (*p_ == '0') {
        ++p_;
    } else if (is_digit(*p_)) {
        while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
        return false;
    }
    const char* int_end = p_;
    bool whole = true;
    auto digits = [&] {
        const char* first = p_;
        while (p_ != end_ && is_digit(*p_)) ++p_;
        return p_ != first;
    };
    if (p_ != end_ && *p_ == '.') {
        ++p_;
        if (!digits()) return false;
        whole = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (!digits()) return false;
        whole = false;
    }
    // Returns before any conversion, so number_ still holds the last number converted.
    if (skipping_ && options_.dropped_grammar_only) return true;
    const bool general = options_.numbers == JsonNumbers::General;
    if (whole) {
        std::uint64_t magnitude = 0;
        // The sign is stepped over because from_chars takes no minus for an unsigned type. A
        // magnitude beyond 64 bits sets ec and falls through to the double.
        const auto [ptr, ec] = std::from_chars(start + (negative ? 1 : 0), int_end, magnitude);
        if (ec == std::errc() && ptr == int_end) {
            if (general && negative && magnitude == 0) {
                number_ = {JsonNumber::Kind::Signed, 0, 0, 0};
                return true;
            }
            if (!negative || magnitude == 0) {
                number_ = {JsonNumber::Kind::Unsigned, magnitude, 0, 0};
                return true;
            }
            // A negative may reach 2^63, one more than a positive int64 can. Subtracting from zero
            // while unsigned wraps instead of overflowing, so a magnitude of 2^63 casts to the
            // smallest int64. Anything larger, such as -9223372036854775809, becomes a double.
            if (magnitude <= std::uint64_t{1} << 63) {
                number_ = {JsonNumber::Kind::Signed, 0, static_cast<std::int64_t>(0 - magnitude), 0};
                return true;
            }
        }
        // Beyond 64 bits: the nearest double, as for any other number.
    }
    double d = 0;
    const auto [ptr, ec] = std::from_chars(start, p_, d);
    if (general && ec == std::errc::result_out_of_range) return general_number(start);
    // Out of range is a number the double would read as infinity or as zero.
    if (ec != std::errc() || ptr != p_) return false;
    // -0.0 compares equal to 0, so outside General the literal 0.0 replaces it and the sign is
    // dropped.
    number_ = {JsonNumber::Kind::Float, 0, 0, d == 0 && !general ? 0.0 : d};
    return true;
}

// A number from_chars found out of range, as strtod reads it: what is too
// small reads as zero (with its sign), what is too large is refused.
bool JsonLexer::general_number(const char* start) {
    // strtod needs a terminated string, while the number sits in the middle of the text.
    const std::string digits(start, p_);
    const double d = std::strtod(digits.c_str(), nullptr);
    // "1e400" comes back as infinity and is refused; "1e-400" comes back as 0 and is kept.
    if (!std::isfinite(d)) return false;
    number_ = {JsonNumber::Kind::Float, 0, 0, d};
    return true;
}

}  // namespace tavrin
