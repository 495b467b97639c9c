/*
 * Converts between bytes and base64 text; decoding handles the standard and the URL alphabet,
 * encoding only the standard one. Both decoders share one routine, steered by a reverse table and
 * a padding rule. It checks length and padding first, then takes whole groups of four, then a tail
 * of two or three characters. Output is written along the way, so a refused text may leave part of
 * its bytes in the caller's buffer.
 */
#include "util/base64.hpp"

#include <array>

namespace tavrin {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Zero is a valid digit value, so characters outside the alphabet are marked -1. With 256 entries,
// an unsigned char indexes the table without a bounds check.
constexpr std::array<std::int8_t, 256> make_reverse(const char* alphabet) {
    std::array<std::int8_t, 256> r{};
    for (auto& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return r;
}

constexpr auto kStdRev = make_reverse(kStd);
constexpr auto kUrlRev = make_reverse(kUrl);

// Decodes groups of four into `out` (room for body.size() / 4 * 3 + 2
// bytes); `pad_required` means the length must be a multiple of 4. Gives
// the decoded length.
std::optional<std::size_t> decode(std::string_view text, const std::array<std::int8_t, 256>& rev, bool pad_required,
                                  std::uint8_t* out) {
    std::size_t pad = 0;
    // At most two "=" are taken as padding. A third stays in the body, where the table refuses it,
    // as in "A===".
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    if (pad_required && text.size() % 4 != 0) return std::nullopt;
    if (pad && text.size() % 4 != 0) return std::nullopt;
    std::string_view body = text.substr(0, text.size() - pad);
    std::size_t rem = body.size() % 4;
    // A single leftover character carries six bits, too few for a byte.
    if (rem == 1) return std::nullopt;
    if (pad && ((pad == 1 && rem != 3) || (pad == 2 && rem != 2))) return std::nullopt;

    const auto* in = reinterpret_cast<const unsigned char*>(body.data());
    const std::size_t groups = body.size() / 4;
    std::uint8_t* o = out;
    // A negative table entry sets the sign bit of the sum, so one test per
    // group catches any character outside the alphabet.
    for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
        const std::int32_t a = rev[in[0]], b = rev[in[1]], c = rev[in[2]], d = rev[in[3]];
        if ((a | b | c | d) < 0) return std::nullopt;
        // "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E: the bytes of "Man".
        const std::uint32_t n = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                                (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
        o[0] = static_cast<std::uint8_t>(n >> 16);
        o[1] = static_cast<std::uint8_t>(n >> 8);
        o[2] = static_cast<std::uint8_t>(n);
    }
    if (rem) {
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < rem; ++k) {
            const std::int32_t v = rev[in[k]];
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // The bits below the last whole byte must be zero (canonical form).
        if (rem == 2) {
            // Two characters hold 12 bits, four of them spare: "TQ==" gives 0x4D0 and decodes to
            // 0x4D, while "TR==" gives 0x4D1 and is refused.
            if (n & 0xF) return std::nullopt;
            *o++ = static_cast<std::uint8_t>(n >> 4);
        } else {
            if (n & 0x3) return std::nullopt;
            *o++ = static_cast<std::uint8_t>(n >> 10);
            *o++ = static_cast<std::uint8_t>(n >> 2);
        }
    }
    return static_cast<std::size_t>(o - out);
}

std::optional<std::vector<std::uint8_t>> decode_vector(std::string_view text, const std::array<std::int8_t, 256>& rev,
                                                       bool pad_required) {
    // The extra two bytes hold an unpadded tail: 7 characters need exactly 5. The vector is cut to
    // the real length afterwards, so empty text yields an empty vector, not nullopt.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 2);
    auto n = decode(text, rev, pad_required, out.data());
    if (!n) return std::nullopt;
    out.resize(*n);
    return out;
}

}  // namespace

void base64_encode_into(std::span<const std::uint8_t> data, char* out) {
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3, out += 4) {
        const std::uint32_t n =
            (static_cast<std::uint32_t>(data[i]) << 16) | (static_cast<std::uint32_t>(data[i + 1]) << 8) | data[i + 2];
        out[0] = kStd[n >> 18];
        out[1] = kStd[(n >> 12) & 63];
        out[2] = kStd[(n >> 6) & 63];
        out[3] = kStd[n & 63];
    }
    // The missing bytes count as zero, which keeps the spare bits zero as the decoder demands: the
    // single byte 0x4D becomes "TQ==".
    if (std::size_t rest = data.size() - i; rest) {
        std::uint32_t n = static_cast<std::uint32_t>(data[i]) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        out[0] = kStd[n >> 18];
        out[1] = kStd[(n >> 12) & 63];
        out[2] = rest == 2 ? kStd[(n >> 6) & 63] : '=';
        out[3] = '=';
    }
}

std::string base64_encode(std::span<const std::uint8_t> data) {
    std::string out(base64_encoded_length(data.size()), '\0');
    base64_encode_into(data, out.data());
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    return decode_vector(text, kStdRev, true);
}

std::optional<std::size_t> base64_decode_into(std::string_view text, std::span<std::uint8_t> out) {
    // The worst case is required, not the exact length: four characters need room for 5 bytes
    // though they decode to at most 3.
    if (out.size() < base64_decoded_capacity(text.size())) return std::nullopt;
    return decode(text, kStdRev, true, out.data());
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    return decode_vector(text, kUrlRev, false);
}

}  // namespace tavrin
