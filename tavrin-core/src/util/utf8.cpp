/*
 * Validates, decodes and encodes UTF-8 byte by byte. The rules of well-formedness sit in
 * utf8_sequence_length; is_valid_utf8 and replace_control_characters step through text by the
 * length it returns, and utf8_code_point trusts that length without checking again. A length of 0
 * ends validation, while replacement copies one byte and goes on.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace tavrin {

std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t n;
    // Only the second byte ever has a narrower range than 80 to BF, so the lead byte adjusts these
    // two bounds and later bytes get the plain continuation test.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // overlong below
        if (c == 0xED) hi = 0x9F;  // surrogates above
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;  // overlong below
        if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF above
    } else {
        return 0;
    }
    // The size test comes first, so that b(1) and the loop below stay inside `text`.
    if (text.size() < n || b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    return n;
}

char32_t utf8_code_point(std::string_view text, std::size_t len) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (len <= 1) return lead;
    // The mask keeps the lead's payload bits. For E2 80 AE, `len` 3 gives the mask 0x0F and cp 2;
    // the loop then makes 0x80 and 0x202E.
    char32_t cp = lead & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[k]) & 0x3F);
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Documents are mostly ASCII (base64): eight such bytes at a time.
        std::uint64_t word;
        if (i + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            // Tests the top bit of all eight bytes at once, so byte order does not matter; a word
            // with any such bit set is walked by sequence instead.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += sizeof word;
                continue;
            }
        }
        std::size_t n = utf8_sequence_length(text.substr(i));
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string replace_control_characters(std::string_view text, char replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out.push_back(is_control_character(lead) ? replacement : text[i]);
            ++i;
            continue;
        }
        std::size_t len = utf8_sequence_length(text.substr(i));
        if (len == 0) {
            // Moves on by one byte only, so a well-formed sequence right after a broken one is
            // still recognised.
            out.push_back(text[i++]);
            continue;
        }
        // One replacement stands for the whole sequence: the two bytes of U+0085 become one
        // character, so the result is never longer than `text`.
        if (is_hidden_character(utf8_code_point(text.substr(i), len)))
            out.push_back(replacement);
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace tavrin
