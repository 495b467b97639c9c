#include "util/text_escape.hpp"

namespace tavrin {
namespace {

// The two-character escape of `c` in `form`, or 0 when it has none.
char short_escape(unsigned char c, EscapeForm form) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        case '\b':
            return form == EscapeForm::Json ? 'b' : 0;
        case '\f':
            return form == EscapeForm::Json ? 'f' : 0;
        case '\0':
            return form == EscapeForm::Debug ? '0' : 0;
        default:
            return 0;
    }
}

void append_hex(std::string& out, unsigned c, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xf];
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, EscapeForm form) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (const char e = short_escape(c, form)) {
            out += '\\';
            out += e;
        } else if (c < 0x20 && form == EscapeForm::Json) {
            out += "\\u00";
            append_hex(out, c, 2);
        } else if (form == EscapeForm::Debug && (c < 0x20 || c == 0x7f)) {
            out += "\\u{";
            append_hex(out, c, c < 0x10 ? 1 : 2);
            out += '}';
        } else {
            out += ch;
        }
    }
}

}  // namespace tavrin
