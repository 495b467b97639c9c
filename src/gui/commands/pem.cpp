/*
 * Gets the DER bytes out of a certificate file. certificate_file_to_der looks at the first bytes
 * and either copies the input as it is or hands it to decode_pem_certificate, which walks the
 * blocks with decode_block and prefers the first one that is not a CA. decode_block reports
 * through next where the following search begins, which is how the walk moves forward.
 */
#include "gui/commands/pem.hpp"

#include <string>

#include "certs/certificate_detail.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

namespace corvalen::gui {
namespace {

constexpr std::string_view kPemStart = "-----BEGIN";
constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

// Decodes one code point of text already known to be valid UTF-8.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // No bounds are checked here, so the text must hold whole sequences. E2 80 A8 gives 0x2000 | 0
    // | 0x28 = U+2028 and moves i on by 3.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) {
        i += 1;
        return c;
    }
    if (c < 0xE0) {
        const char32_t cp = (char32_t{c & 0x1Fu} << 6) | (b(i + 1) & 0x3Fu);
        i += 2;
        return cp;
    }
    if (c < 0xF0) {
        const char32_t cp = (char32_t{c & 0x0Fu} << 12) | (char32_t{b(i + 1) & 0x3Fu} << 6) | (b(i + 2) & 0x3Fu);
        i += 3;
        return cp;
    }
    const char32_t cp = (char32_t{c & 0x07u} << 18) | (char32_t{b(i + 1) & 0x3Fu} << 12) |
                        (char32_t{b(i + 2) & 0x3Fu} << 6) | (b(i + 3) & 0x3Fu);
    i += 4;
    return cp;
}

}  // namespace

bool is_pem_file(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kPemStart.size()) return false;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), kPemStart.size()) == kPemStart;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// The block whose BEGIN marker is the first at or after `from`; `next` is
// where the search for the following one starts.
tavrin::Result<std::vector<std::uint8_t>> decode_block(std::string_view text, std::size_t from, std::size_t& next) {
    using tavrin::ErrorKind;
    const std::size_t begin = text.find(kBeginMarker, from);
    if (begin == std::string_view::npos) return tavrin::fail(ErrorKind::CertificateFormat);
    const std::size_t body_start = begin + kBeginMarker.size();
    const std::size_t end = text.find(kEndMarker, from);
    // The markers can share their dashes: in "-----BEGIN CERTIFICATE-----END CERTIFICATE-----" END
    // is found at 22 while the body starts at 27. Refusing this keeps the length end - body_start
    // from wrapping around.
    if (end == std::string_view::npos || end < body_start) return tavrin::fail(ErrorKind::CertificateFormat);
    next = end + kEndMarker.size();

    const std::string_view body = text.substr(body_start, end - body_start);
    std::string compact;
    compact.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        // White space may take several bytes, as U+00A0 does, so whole code points are tested and
        // the others copied with all their bytes.
        const std::size_t at = i;
        if (!is_unicode_white_space(next_code_point(body, i))) compact.append(body.substr(at, i - at));
    }
    auto der = tavrin::base64_decode(compact);
    if (!der) return tavrin::fail(ErrorKind::Base64Decoding);
    return std::move(*der);
}

}  // namespace

tavrin::Result<std::vector<std::uint8_t>> decode_pem_certificate(std::string_view text) {
    // Must come before any block is decoded, because next_code_point relies on valid UTF-8.
    if (!tavrin::is_valid_utf8(text)) return tavrin::fail(tavrin::ErrorKind::CertificateFormat);
    std::size_t next = 0;
    auto first = decode_block(text, 0, next);
    if (!first || !tavrin::is_ca_certificate(*first)) return first;
    // A chain may come root first: its own certificate is the first that is
    // no CA. Later blocks that do not decode are passed over.
    while (next < text.size()) {
        auto later = decode_block(text, next, next);
        if (!later) break;
        if (!tavrin::is_ca_certificate(*later)) return later;
    }
    // No later block took its place, so a text with a single CA certificate still gives that
    // certificate.
    return first;
}

tavrin::Result<std::vector<std::uint8_t>> certificate_file_to_der(std::span<const std::uint8_t> bytes) {
    if (!is_pem_file(bytes)) return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return decode_pem_certificate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace corvalen::gui
