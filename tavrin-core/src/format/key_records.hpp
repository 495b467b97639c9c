#pragma once

// A document's key records: how its content key came from the password, or
// how it was wrapped for certificates.

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

// How a password-mode key was derived. Only `algorithm` drives the derivation;
// the numbers are recorded for display.
struct PbkdfConfig {
    std::string algorithm;                     // "PBKDF2" or "ARGON2id"
    std::uint32_t rounds = 0;                  // iterations (PBKDF2) or passes (Argon2id)
    std::optional<std::uint32_t> memoryCost;   // Argon2id: log2 of the memory in KiB
    std::optional<std::uint32_t> parallelism;  // Argon2id: lanes

    bool operator==(const PbkdfConfig&) const = default;
};

// The content key of a certificate-mode document, RSA-OAEP wrapped (base64).
struct KewcConfig {
    std::optional<std::string> me;  // for the sender's own certificate; missing when none was used
    std::string recipient;          // for the recipient; equals `me` when only the sender's was used

    bool operator==(const KewcConfig&) const = default;
};

}  // namespace tavrin
