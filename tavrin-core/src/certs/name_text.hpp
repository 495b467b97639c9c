#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

namespace tavrin::cert {

// What a name attribute's value reads as.
struct NotText {};      // a type that holds no text here: the attribute is skipped
struct InvalidText {};  // a text type whose content is no text: the certificate is refused
using NameText = std::variant<std::string, NotText, InvalidText>;

// Decodes the content octets of a directory string to UTF-8, as written:
// UTF8String, PrintableString and IA5String as UTF-8, BMPString as UTF-16BE,
// UniversalString as UTF-32BE, T61String as Latin-1. Ill-formed UTF-8, lone
// surrogates, code points above U+10FFFF and NUL make InvalidText.
// `asn1_type` is OpenSSL's V_ASN1_* number of the value.
NameText decode_name_text(int asn1_type, std::span<const std::uint8_t> content);

}  // namespace tavrin::cert
