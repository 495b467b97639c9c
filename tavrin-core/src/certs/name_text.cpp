/*
 * Turns the raw content octets of a name value into UTF-8, with the ASN.1 type choosing the route.
 * Single-byte and UTF-8 types are checked and copied, fixed-width types go through decode_units,
 * and T61String is widened byte by byte. NUL is refused on each of these routes, so accepted text
 * does not end early for code that stops at a zero byte.
 */
#include "certs/name_text.hpp"

#include <openssl/asn1.h>

#include <string_view>

#include "util/utf8.hpp"

namespace tavrin::cert {
namespace {

bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Big-endian code units of `width` bytes; UTF-16 pairs are joined.
NameText decode_units(std::span<const std::uint8_t> in, std::size_t width) {
    if (in.size() % width != 0) return InvalidText{};
    auto unit = [&](std::size_t i) {
        char32_t v = 0;
        for (std::size_t b = 0; b < width; ++b) v = (v << 8) | in[i + b];
        return v;
    };
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += width) {
        char32_t c = unit(i);
        if (width == 2 && c >= 0xD800 && c <= 0xDBFF && i + 2 < in.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A surrogate that found no partner above is still in c and fails is_scalar here.
        if (c == 0 || !is_scalar(c)) return InvalidText{};
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

NameText decode_name_text(int asn1_type, std::span<const std::uint8_t> content) {
    switch (asn1_type) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_IA5STRING: {
            std::string v(content.begin(), content.end());
            if (!is_valid_utf8(v) || v.find('\0') != std::string::npos) return InvalidText{};
            return v;
        }
        case V_ASN1_BMPSTRING:
            return decode_units(content, 2);
        case V_ASN1_UNIVERSALSTRING:
            return decode_units(content, 4);
        case V_ASN1_T61STRING: {
            // As common readers take it: one byte, one character.
            std::string out;
            for (std::uint8_t b : content) {
                if (b == 0) return InvalidText{};
                // The byte value is the code point, so 0xE9 becomes U+00E9, written as C3 A9.
                append_utf8(out, b);
            }
            return out;
        }
        default:
            return NotText{};
    }
}

}  // namespace tavrin::cert
