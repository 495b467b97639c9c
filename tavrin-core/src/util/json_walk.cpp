/*
 * Walks a JSON text by values, members and elements on top of the token lexer. Each string or key
 * is decoded into one shared buffer, which is wiped before the next one and on destruction. Any
 * failure sets failed_, after which every step refuses, so a caller may check once at the end.
 */
#include "util/json_walk.hpp"

namespace tavrin {

JsonWalk::JsonWalk(std::string_view text, JsonLexerOptions options) : lexer_(text, options) {}

JsonWalk::~JsonWalk() { wipe(); }

void JsonWalk::wipe() {
    // The bytes are overwritten before clear(), which only resets the size and would leave them in
    // memory.
    secure_wipe(buffer_.data(), buffer_.size());
    buffer_.clear();
}

std::optional<JsonKind> JsonWalk::kind_of(std::optional<JsonToken> token) {
    if (!token) {
        failed_ = true;
        return std::nullopt;
    }
    switch (*token) {
        case JsonToken::ObjectStart:
            return JsonKind::Object;
        case JsonToken::ArrayStart:
            return JsonKind::Array;
        case JsonToken::String:
            return JsonKind::String;
        case JsonToken::Number:
            return JsonKind::Number;
        case JsonToken::True:
        case JsonToken::False:
            boolean_ = *token == JsonToken::True;
            return JsonKind::Boolean;
        case JsonToken::Null:
            return JsonKind::Null;
        case JsonToken::ObjectEnd:
        case JsonToken::ArrayEnd:
        case JsonToken::Key:
        case JsonToken::End:
            break;
    }
    // A closing token or the end where a value must start: only a reader
    // asking past an array's end meets it.
    failed_ = true;
    return std::nullopt;
}

std::optional<JsonKind> JsonWalk::value() {
    if (failed_) return std::nullopt;
    wipe();
    return kind_of(lexer_.next(&buffer_));
}

bool JsonWalk::skip() {
    if (failed_) return false;
    if (!lexer_.skip()) failed_ = true;
    return !failed_;
}

// None means either the object's end or a failure; failed_ tells them apart. The next value() or
// member() wipes the buffer behind the key, so the key must be used or copied before then.
std::optional<std::string_view> JsonWalk::member() {
    if (failed_) return std::nullopt;
    wipe();
    const auto token = lexer_.next(&buffer_);
    if (token == JsonToken::Key) return text();
    if (token != JsonToken::ObjectEnd) failed_ = true;
    return std::nullopt;
}

// True consumes no token: the caller must read or skip the element before asking again. The
// closing bracket is consumed when it is found.
bool JsonWalk::element() {
    if (failed_) return false;
    if (!lexer_.at_close()) return true;
    if (lexer_.next() != JsonToken::ArrayEnd) failed_ = true;
    return false;
}

bool JsonWalk::skip_rest() {
    if (failed_) return false;
    // Leaves the innermost open container; with none open there is nothing to leave, and the walk
    // fails.
    if (lexer_.depth() == 0 || !lexer_.skip_to_depth(lexer_.depth() - 1)) failed_ = true;
    return !failed_;
}

bool JsonWalk::end() {
    if (failed_) return false;
    if (lexer_.next() != JsonToken::End) failed_ = true;
    return !failed_;
}

bool JsonWalk::finish() {
    if (failed_) return false;
    // Closes whatever is still open, then requires the end. If the outermost value was never
    // started, end() meets its first token and fails.
    if (!lexer_.skip_to_depth(0)) failed_ = true;
    return end();
}

}  // namespace tavrin
