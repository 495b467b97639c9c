#include "gui/commands/path_text.hpp"

#include <cstdint>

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

}  // namespace corvalen::gui
