/*
 * Appends one JSON string literal to whatever the caller's string already holds, in a single pass
 * from left to right. Bytes below 0x80 are escaped or copied one by one; from 0x80 up,
 * utf8_sequence_length decides whether a whole sequence is copied or one replacement character is
 * written. In the latter case malformed_length says how far to step before the pass resumes.
 */
#include "util/json_writer.hpp"

#include "util/utf8.hpp"

namespace tavrin {

namespace {

// The bytes of a malformed sequence that one U+FFFD stands for: its first
// byte and the continuation bytes that could still have completed it.
std::size_t malformed_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // Stays 0 for a byte that cannot lead a sequence, such as a stray continuation byte or 0xC0,
    // so just that byte is consumed.
    std::size_t need = 0;
    if (lead >= 0xC2 && lead <= 0xDF) need = 1;
    if (lead >= 0xE0 && lead <= 0xEF) need = 2;
    if (lead >= 0xF0 && lead <= 0xF4) need = 3;
    std::size_t n = 1;
    while (n <= need && n < text.size()) {
        const unsigned char c = byte(n);
        unsigned char low = 0x80, high = 0xBF;
        // The second byte alone has narrower bounds, which shut out overlong forms, surrogates and
        // values above U+10FFFF: ED A0 80 stops at A0 and gives 1, whereas E2 82 41 gives 2 and
        // leaves the 41 to be read as a letter.
        if (n == 1) {
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (c < low || c > high) break;
        ++n;
    }
    return n;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_sequence_length(text.substr(i));
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                i += malformed_length(text.substr(i));
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

}  // namespace tavrin
