#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/error.hpp"

namespace tavrin::cert {

// The two INTEGERs of a certificate's public key, content octets as encoded.
struct RsaPublicNumbers {
    std::vector<std::uint8_t> modulus;
    std::vector<std::uint8_t> exponent;
};

// The key bits of the certificate read as SEQUENCE { INTEGER n, INTEGER e, ... };
// the algorithm identifier is not examined. nullopt when the certificate does
// not parse or its key is not laid out so (elliptic-curve keys, for one).
std::optional<RsaPublicNumbers> certificate_rsa_numbers(std::span<const std::uint8_t> der);

// Smallest modulus a content key is wrapped for.
inline constexpr std::size_t kMinWrappingModulusBits = 2048;

// An even exponent or one below 3 protects nothing (with 1, the "ciphertext"
// is the padded key itself).
bool rsa_exponent_usable(std::span<const std::uint8_t> exponent);
std::size_t rsa_modulus_bits(std::span<const std::uint8_t> modulus);

// For import: CertificateAlgorithmNotSupported when the certificate carries an
// RSA key with an unusable exponent. Smaller moduli are taken, so documents
// made for older keys still open; keys of other kinds pass.
Status check_importable_key(std::span<const std::uint8_t> der);

}  // namespace tavrin::cert
