#pragma once

// The one walk over the JSON lexer that every reader of JSON text goes
// through (the page's calls, the service's replies, the document header, the
// settings): values pulled one at a time, an object's members by key, an
// array's elements in turn, and dropped values checked without their strings
// decoded. Strings are decoded into a wiping buffer, one at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/json_lexer.hpp"

namespace tavrin {

enum class JsonKind : std::uint8_t { Object, Array, String, Number, Boolean, Null };

class JsonWalk {
public:
    JsonWalk(std::string_view text, JsonLexerOptions options);
    ~JsonWalk();
    JsonWalk(const JsonWalk&) = delete;
    JsonWalk& operator=(const JsonWalk&) = delete;

    // The next value's kind: a string's decoded text is then text(), a
    // number number(), a boolean boolean(). An object's members follow from
    // member(), an array's elements from element(); skip_rest() drops what is
    // left of either. None where the text stops being well-formed; after
    // that every call fails.
    std::optional<JsonKind> value();
    // The next value, checked and dropped; its strings are never decoded.
    bool skip();
    // In an object: the next member's decoded key (until the next call), its
    // value then read with value() or dropped with skip(); none at the
    // object's end, or where the text fails (failed()).
    std::optional<std::string_view> member();
    // In an array: whether another element follows, then read with value()
    // or dropped with skip().
    bool element();
    // Drops what is left of the innermost open container, its end included.
    bool skip_rest();
    // After the whole value: whether only whitespace follows.
    bool end();
    // Drops everything left of the text; true when it is well-formed to its
    // end. What a reader that gave up early asks before naming its reason.
    bool finish();

    bool failed() const { return failed_; }
    std::string_view text() const { return {buffer_.data(), buffer_.size()}; }
    // The decoded text, for a reader that moves it elsewhere; wiped and
    // cleared before the next string.
    JsonTextBuffer& buffer() { return buffer_; }
    const JsonNumber& number() const { return lexer_.number(); }
    bool boolean() const { return boolean_; }

private:
    void wipe();
    std::optional<JsonKind> kind_of(std::optional<JsonToken> token);

    JsonLexer lexer_;
    JsonTextBuffer buffer_;
    bool boolean_ = false;
    bool failed_ = false;
};

}  // namespace tavrin
