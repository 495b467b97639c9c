/*
 * Escapes text in a single pass that serves both for writing and for measuring: escape_into takes
 * its sink as a template parameter, so append_escaped gives it a string, escaped_size gives it a
 * Count, and the two agree by construction. For each byte it tries short_escape, then the hex
 * form, and otherwise passes the byte on. Bytes from 0x80 up match no escape, so multi-byte UTF-8
 * goes through unchanged.
 */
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

template <class Out>
void append_hex(Out& out, unsigned c, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Highest digit first: 0x1b with two digits gives '1' at shift 4, then 'b' at shift 0.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xf];
}

// Writes the escaped form into `out`, a string or a Count.
template <class Out>
void escape_into(Out& out, std::string_view text, EscapeForm form) {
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

// Counts what it is given instead of keeping it.
struct Count {
    std::size_t n = 0;
    Count& operator+=(char) {
        ++n;
        return *this;
    }
    Count& operator+=(std::string_view text) {
        n += text.size();
        return *this;
    }
};

}  // namespace

void append_escaped(std::string& out, std::string_view text, EscapeForm form) { escape_into(out, text, form); }

std::size_t escaped_size(std::string_view text, EscapeForm form) {
    Count count;
    escape_into(count, text, form);
    return count.n;
}

}  // namespace tavrin
