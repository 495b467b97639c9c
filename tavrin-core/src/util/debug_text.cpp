/*
 * Renders strings and doubles as debug text. Quoting goes through append_debug_escaped, so quoted
 * and bare text escape alike. A double is first printed in shortest scientific form, then split
 * into digits and exponent and laid out again in plain or exponent notation.
 */
#include "util/debug_text.hpp"

#include <charconv>
#include <cmath>

#include "util/text_escape.hpp"

namespace tavrin {

void append_debug_escaped(std::string& out, std::string_view text) { append_escaped(out, text, EscapeForm::Debug); }

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    append_debug_escaped(out, text);
    out += '"';
    return out;
}

std::string debug_float(double d) {
    // -0.0 == 0.0 holds, so only signbit can tell the two apart.
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    if (sci[0] == '-') {
        out = "-";
        sci.erase(0, 1);
    }
    auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    std::erase(digits, '.');
    int exp10 = std::stoi(sci.substr(e + 1));
    int length = static_cast<int>(digits.size());
    int k = exp10 - length + 1;  // value = digits * 10^k
    int kk = length + k;         // position of the decimal point
    // 123.45 gives digits 12345, k = -2 and kk = 3, so the next branch puts the point after three
    // digits.
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.001 has kk = -2 and gets two zeros after the point; 1e-6 has kk = -5 and takes the
        // exponent form.
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(kk - 1);
    }
    return out;
}

}  // namespace tavrin
