/*
 * Walks UTF-8 text one sequence at a time to map its case, cut it to a number of characters or
 * escape it for a terminal. Case mapping and cutting take a sequence's length from its lead byte
 * alone, while escaping asks the UTF-8 helpers and writes a byte they reject as hex. Each walk
 * moves on by at least one byte, so malformed input cannot stall it.
 */
#include "cli/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

#include "util/utf8.hpp"

namespace corvalen::cli {
namespace {

// Made on the first call and kept for the life of the process, so the mapping does not follow the
// user's locale. Null if it cannot be made: map_case then copies characters unmapped.
locale_t utf8_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // A stray continuation byte or an impossible lead counts as one, which keeps the callers
    // moving.
    return 1;
}

template <class Map>
std::string map_case(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = utf8_locale();
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = sequence_length(lead);
        if (len == 1 || i + len > text.size()) {
            char c = text[i++];
            out += lead < 0x80 && loc ? static_cast<char>(map(static_cast<wint_t>(lead), loc)) : c;
            continue;
        }
        // The mask keeps the lead's payload bits: for C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29
        // gives U+00E9, whose upper case is U+00C9.
        char32_t cp = lead & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        tavrin::append_utf8(out, loc ? static_cast<char32_t>(map(static_cast<wint_t>(cp), loc)) : cp);
        i += len;
    }
    return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) { return map_case(text, towlower_l); }
std::string unicode_upper(std::string_view text) { return map_case(text, towupper_l); }

// The result points into `text` and must not outlive its storage.
std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; count < n && i < text.size(); ++count) {
        std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
        i = std::min(text.size(), i + len);
    }
    return text.substr(0, i);
}

std::string terminal_text(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    auto hex_byte = [&](unsigned char b) {
        out += "\\x";
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (lead == '\n')
                out += "\\n";
            else if (lead == '\t')
                out += "\\t";
            else if (lead == '\r')
                out += "\\r";
            else if (tavrin::is_control_character(lead))
                hex_byte(lead);
            else
                out.push_back(text[i]);
            ++i;
            continue;
        }
        std::size_t len = tavrin::utf8_sequence_length(text.substr(i));
        // Only this one byte is escaped, so a valid sequence right after it is still shown as
        // text.
        if (len == 0) {
            hex_byte(lead);
            ++i;
            continue;
        }
        const char32_t cp = tavrin::utf8_code_point(text.substr(i), len);
        if (tavrin::is_hidden_character(cp)) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(cp));
            out += "\\u{";
            out += digits;
            out += "}";
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

}  // namespace corvalen::cli
