#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "util/error.hpp"

namespace tavrin {

namespace cert {
struct CertContext;
}
// A counted reference to one certificate of a store; it keeps what it needs
// of the store alive, so it may outlive the store object that handed it out.
using CertificateContext = std::shared_ptr<const cert::CertContext>;

// Where a certificate's private key lives.
struct StorageType {
    struct Token {
        std::string slot;
        bool operator==(const Token&) const = default;
    };
    struct Keychain {
        bool operator==(const Keychain&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };
    std::variant<Token, Keychain, Unknown> value = Unknown{};

    static StorageType token(std::string slot) { return {Token{std::move(slot)}}; }
    static StorageType keychain() { return {Keychain{}}; }
    static StorageType unknown() { return {Unknown{}}; }
    bool operator==(const StorageType&) const = default;
};

// The summary of one certificate shown to the user. A certificate is named
// across calls by serialNumber + commonName; id is new for every detail.
struct CertificateDetail {
    std::string firstName;
    std::string lastName;
    std::string serialNumber;  // lowercase hexadecimal, minimal, "00" for zero
    std::string commonName;
    std::optional<std::string> emailAddress;
    std::string issuerOrganization;
    std::string issuerCountry;
    std::string issuerName;
    StorageType storage;
    std::string id;  // UUID version 4, lowercase, hyphenated

    bool operator==(const CertificateDetail&) const = default;
};

enum class KeyUsageMode : std::uint8_t { Any = 0, Signing = 1, Encryption = 2 };

using Clock = std::chrono::system_clock;
// Supplies "now" to the expiry checks; tests pass a fixed instant.
using NowFunction = std::function<Clock::time_point()>;

// Every text empty, no e-mail, storage Unknown, a fresh id.
CertificateDetail new_certificate_detail();

// The detail, or nullopt when the bytes do not parse or a name read for it
// is of a text type but no text (a lone surrogate, a code point above
// U+10FFFF, NUL): such a certificate is treated as unparsable.
std::optional<CertificateDetail> read_certificate_detail(std::span<const std::uint8_t> der);
// Never fails: where read_certificate_detail has none, the empty detail with its fresh id.
CertificateDetail build_certificate_detail(std::span<const std::uint8_t> der);
CertificateDetail build_certificate_detail(const CertificateContext& context);

// CertificateX509ParseError, or CertificateExpired when notAfter < now.
// A notAfter equal to now passes; notBefore is not examined.
Status check_not_expired(std::span<const std::uint8_t> der, Clock::time_point now = Clock::now());

bool check_key_usage(std::span<const std::uint8_t> der, KeyUsageMode mode);

// Whether a certificate can ever receive a document, checked before it is
// imported: CertificateX509ParseError as for read_certificate_detail,
// CertificateCheckingUsage when its key usage leaves out encryption, or
// CertificateNoCommonName, since a recipient is named by serial number and
// common name.
Status check_can_receive(std::span<const std::uint8_t> der);

// The certificate's basic constraints make it a CA; false when it does not parse.
bool is_ca_certificate(std::span<const std::uint8_t> der);

// The private key of the certificate can be had without asking the user.
bool has_private_key(const CertificateContext& context);

// Usable: as has_private_key. Locked: a key is stored and its
// key-encryption entry is there, but locked; it can be had once the user
// unlocks it. Unreachable: a key is stored but the credential store could not
// be reached, or what unlocks the key is missing or damaged; `problem` says
// which (the error kinds of StoreFolder::lookup_private_key).
enum class PrivateKeyState : std::uint8_t { Usable, None, Locked, Unreachable };
struct PrivateKeyCheck {
    PrivateKeyState state = PrivateKeyState::None;
    std::optional<TavrinError> problem;
};
PrivateKeyCheck check_private_key(const CertificateContext& context);
PrivateKeyState private_key_state(const CertificateContext& context);

// Lowercase hexadecimal of the serial's DER content octets read unsigned,
// minimal, so negative serials come out in two's complement ("ff01" for -255).
// nullopt when the bytes do not parse.
std::optional<std::string> certificate_serial_hex(std::span<const std::uint8_t> der);

}  // namespace tavrin
