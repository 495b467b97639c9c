#include "util/base64.hpp"

#include <array>

namespace tavrin {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_reverse(const char* alphabet) {
    std::array<std::int8_t, 256> r{};
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return r;
}

constexpr auto kStdRev = make_reverse(kStd);
constexpr auto kUrlRev = make_reverse(kUrl);

// Decodes groups of four; `pad_required` means the length must be a multiple of 4.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text, const std::array<std::int8_t, 256>& rev,
                                                bool pad_required) {
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    if (pad_required && text.size() % 4 != 0) return std::nullopt;
    if (pad && text.size() % 4 != 0) return std::nullopt;
    std::string_view body = text.substr(0, text.size() - pad);
    std::size_t rem = body.size() % 4;
    if (rem == 1) return std::nullopt;
    if (pad && ((pad == 1 && rem != 3) || (pad == 2 && rem != 2))) return std::nullopt;

    std::vector<std::uint8_t> out;
    out.reserve(body.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char ch : body) {
        int v = rev[static_cast<unsigned char>(ch)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return std::nullopt;  // non-canonical trailing bits
    return out;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kStd[n >> 18];
        out += kStd[(n >> 12) & 63];
        out += kStd[(n >> 6) & 63];
        out += kStd[n & 63];
    }
    if (std::size_t rest = data.size() - i; rest) {
        std::uint32_t n = data[i] << 16;
        if (rest == 2) n |= data[i + 1] << 8;
        out += kStd[n >> 18];
        out += kStd[(n >> 12) & 63];
        out += rest == 2 ? kStd[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) { return decode(text, kStdRev, true); }

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    return decode(text, kUrlRev, false);
}

}  // namespace tavrin
