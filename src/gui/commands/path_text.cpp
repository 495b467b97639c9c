/*
 * Turns byte strings that may not be UTF-8 into text fit for a reply or a message. lossy_utf8 and
 * escaped_utf8 both keep valid sequences and differ in what they put in place of broken ones.
 * page_paths sorts paths by validity and escapes the refused ones, and page_paths_reply shapes the
 * JSON according to whether there were any.
 */
#include "gui/commands/path_text.hpp"

#include <cstdint>
#include <cstdio>

#include "util/utf8.hpp"

namespace corvalen::gui {

std::string lossy_utf8(std::string_view s) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<std::uint8_t>(s[i]);
        std::size_t len = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (b0 < 0x80) {
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            // F0 with a second byte under 0x90 would be an overlong form, and F4 with one over
            // 0x8F would pass U+10FFFF.
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // A maximal valid prefix of a broken sequence counts as one error.
        std::size_t good = 1;
        // For E2 82 41, 82 fits but 41 does not, so good stops at 2: one U+FFFD is written and the
        // scan resumes at 41, which is kept as "A".
        while (good < len && i + good < s.size()) {
            const auto b = static_cast<std::uint8_t>(s[i + good]);
            const std::uint8_t min = good == 1 ? lo : 0x80, max = good == 1 ? hi : 0xBF;
            if (b < min || b > max) break;
            ++good;
        }
        if (good == len) {
            out.append(s.substr(i, len));
        } else {
            out += kReplacement;
        }
        i += good;
    }
    return out;
}

std::string escaped_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t len = tavrin::utf8_sequence_length(bytes.substr(i)); len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        // Holds a backslash, "x", two digits and the closing NUL. The cast through unsigned char
        // below keeps a byte such as 0xFF from widening as a negative number with more digits.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        out += hex;
        ++i;
    }
    return out;
}

PagePaths page_paths(std::vector<std::string> paths) {
    PagePaths split;
    for (auto& path : paths) {
        if (tavrin::is_valid_utf8(path))
            split.usable.push_back(std::move(path));
        else
            split.refused.push_back(escaped_utf8(path));
    }
    return split;
}

nlohmann::json page_paths_reply(nlohmann::json usable, const std::vector<std::string>& refused) {
    if (refused.empty()) return usable;
    return {{"paths", std::move(usable)}, {"refused", refused}};
}

}  // namespace corvalen::gui
