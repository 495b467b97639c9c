#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace corvalen::gui {

// A certificate file is PEM only when it starts with exactly "-----BEGIN";
// anything else (a byte-order mark or a blank line first included) is DER.
bool is_pem_file(std::span<const std::uint8_t> bytes);

// Unicode White_Space code points.
bool is_unicode_white_space(char32_t c);

// The DER bytes of the first "CERTIFICATE" block of a PEM text, or, when that
// one is a CA, of the first later block that is not (a chain written root
// first names its own certificate last). Not UTF-8, a
// missing marker, or END before the end of BEGIN give CertificateFormat; a
// body that is not canonical standard base64 (after dropping every Unicode
// White_Space character) gives Base64Decoding.
tavrin::Result<std::vector<std::uint8_t>> decode_pem_certificate(std::string_view text);

// The DER bytes of a certificate file: PEM decoded, anything else unchanged.
tavrin::Result<std::vector<std::uint8_t>> certificate_file_to_der(std::span<const std::uint8_t> bytes);

}  // namespace corvalen::gui
