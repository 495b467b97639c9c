/*
 * Turns DER certificates into the summary shown to the user and decides whether one has expired,
 * fits a key usage, can receive documents, is a CA or has its private key at hand. No state is
 * kept between calls: each check parses the bytes anew, so they can run in any order. One strict
 * read serves both the detail that falls back to empty and the check made before an import.
 * Private key questions go to the store behind the context, and the key found there is then
 * matched against the certificate.
 */
#include "certs/certificate_detail.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>

#include "certs/name_text.hpp"
#include "certs/ossl.hpp"
#include "certs/store_folder.hpp"
#include "crypto/random.hpp"
#include "util/utf8.hpp"

namespace tavrin {
namespace {

using cert::ErrorQueueGuard;

struct NameField {
    int nid;
    std::string* target;
};

// Entries come in encoded order (RDN by RDN), so the last match wins. False
// when a value of a text type is no text.
bool read_name(const X509_NAME* name, std::initializer_list<NameField> fields) {
    // A missing name counts as read and leaves the targets as they were.
    if (!name) return true;
    int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        for (const auto& f : fields) {
            // Skipped before decoding, so a malformed value in an attribute nobody asked for does
            // not fail the read.
            if (f.nid != nid) continue;
            const ASN1_STRING* s = X509_NAME_ENTRY_get_data(entry);
            if (!s) continue;
            auto value = cert::decode_name_text(
                ASN1_STRING_type(s), {ASN1_STRING_get0_data(s), static_cast<std::size_t>(ASN1_STRING_length(s))});
            if (std::holds_alternative<cert::InvalidText>(value)) return false;
            // A value that decodes to neither text nor InvalidText leaves the target alone, so an
            // earlier match survives.
            if (auto* text = std::get_if<std::string>(&value)) *f.target = std::move(*text);
        }
    }
    return true;
}

// Only the first e-mail entry of the subject alternative name counts: if it is not UTF-8 the
// result is nullopt, even when a later entry would do.
std::optional<std::string> first_email(X509* x) {
    int crit = 0;
    // NULL when the extension is absent, repeated (crit == -2) or unparsable.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, &crit, nullptr));
    if (!names) return std::nullopt;
    // Frees the list and its entries on return; the address is copied into a string before that.
    std::unique_ptr<GENERAL_NAMES, cert::Deleter<GENERAL_NAMES_free>> owned(names);
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type != GEN_EMAIL) continue;
        const ASN1_IA5STRING* s = gn->d.rfc822Name;
        std::string v(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                      static_cast<std::size_t>(ASN1_STRING_length(s)));
        // The detail travels as JSON text, which must be UTF-8.
        if (!is_valid_utf8(v)) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::optional<std::string> serial_hex(const X509* x) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    if (!serial) return std::nullopt;
    // OpenSSL keeps a negative serial as its magnitude; the DER encoding
    // gives back the two's-complement content octets.
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the output buffer, which must go back
    // through its own free.
    int n = i2d_ASN1_INTEGER(serial, &der);
    if (n <= 0) return std::nullopt;
    std::unique_ptr<unsigned char, cert::OpenSslFree> owned(der);
    std::span<const std::uint8_t> all(der, static_cast<std::size_t>(n));
    if (all.size() < 2 || all[0] != 0x02) return std::nullopt;
    // Tag and first length octet. In the long form the low seven bits count further length octets:
    // 02 02 ff 01 has a header of 2, while 02 81 c8 has one of 3.
    std::size_t header = 2;
    if (all[1] & 0x80) header += all[1] & 0x7f;
    if (header >= all.size()) return std::nullopt;
    auto content = all.subspan(header);
    // Drops leading zero octets but keeps the last one: 00 80 gives "80", and a lone 00 stays
    // "00".
    std::size_t skip = 0;
    while (skip + 1 < content.size() && content[skip] == 0) ++skip;
    return cert::hex_lower(content.subspan(skip));
}

}  // namespace

CertificateDetail new_certificate_detail() {
    CertificateDetail d;
    d.storage = StorageType::unknown();
    d.id = generate_uuid_v4();  // repeats would merge two certificates in the page
    return d;
}

std::optional<CertificateDetail> read_certificate_detail(std::span<const std::uint8_t> der) {
    CertificateDetail d = new_certificate_detail();
    // Failed OpenSSL calls leave entries in the thread's error queue; declared first, the guard
    // spans all the calls below.
    ErrorQueueGuard errors;
    auto x = cert::parse_x509(der);
    if (!x) return std::nullopt;
    if (auto s = serial_hex(x.get())) d.serialNumber = std::move(*s);
    // Either name failing discards the whole detail, including fields already filled in.
    if (!read_name(X509_get_subject_name(x.get()),
                   {{NID_givenName, &d.firstName}, {NID_surname, &d.lastName}, {NID_commonName, &d.commonName}}) ||
        !read_name(X509_get_issuer_name(x.get()), {{NID_organizationName, &d.issuerOrganization},
                                                   {NID_countryName, &d.issuerCountry},
                                                   {NID_commonName, &d.issuerName}}))
        return std::nullopt;
    d.emailAddress = first_email(x.get());
    return d;
}

CertificateDetail build_certificate_detail(std::span<const std::uint8_t> der) {
    if (auto d = read_certificate_detail(der)) return std::move(*d);
    return new_certificate_detail();
}

CertificateDetail build_certificate_detail(const CertificateContext& context) {
    if (!context) return new_certificate_detail();
    return build_certificate_detail(context->der);
}

// Names are not read here, so a certificate refused by read_certificate_detail for bad text can
// still give its serial.
std::optional<std::string> certificate_serial_hex(std::span<const std::uint8_t> der) {
    ErrorQueueGuard errors;
    auto x = cert::parse_x509(der);
    if (!x) return std::nullopt;
    return serial_hex(x.get());
}

Status check_not_expired(std::span<const std::uint8_t> der, Clock::time_point now) {
    ErrorQueueGuard errors;
    auto x = cert::parse_x509(der);
    if (!x) return fail(ErrorKind::CertificateX509ParseError);
    std::tm tm{};
    const ASN1_TIME* not_after = X509_get0_notAfter(x.get());
    // The null test must come first: ASN1_TIME_to_tm takes a null time to mean the current time.
    if (!not_after || ASN1_TIME_to_tm(not_after, &tm) != 1) return fail(ErrorKind::CertificateX509ParseError);
    // Compared in whole seconds: notAfter may lie in year 9999, past what the
    // clock's own ticks can count, while "now" always fits in seconds.
    const std::int64_t end = timegm(&tm);
    const auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    const std::int64_t now_whole = now_seconds.time_since_epoch().count();
    // With notAfter at 12:00:00, a now of exactly 12:00:00 passes and 12:00:00.5 is expired; the
    // second test catches that lost fraction.
    if (end < now_whole || (end == now_whole && now > now_seconds)) return fail(ErrorKind::CertificateExpired);
    return {};
}

bool check_key_usage(std::span<const std::uint8_t> der, KeyUsageMode mode) {
    // Returns before parsing, so even bytes that are no certificate pass in this mode.
    if (mode == KeyUsageMode::Any) return true;
    // Encryption accepts a certificate whose key usage cannot be read, be it absent, repeated or
    // undecodable; Signing needs an explicit bit.
    const bool lenient = mode == KeyUsageMode::Encryption;
    ErrorQueueGuard errors;
    auto x = cert::parse_x509(der);
    if (!x) return lenient;
    int crit = 0;
    // Not X509_get_key_usage: it treats a missing extension as "every usage".
    auto* ku = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x.get(), NID_key_usage, &crit, nullptr));
    if (!ku) return lenient;
    std::unique_ptr<ASN1_BIT_STRING, cert::Deleter<ASN1_BIT_STRING_free>> owned(ku);
    // Bits past the end of the string read as 0. Bit 0 is the highest of the first octet, so a0
    // (bits 0 and 2) passes both modes and c0 (bits 0 and 1) only Signing.
    auto bit = [&](int n) { return ASN1_BIT_STRING_get_bit(ku, n) == 1; };
    if (mode == KeyUsageMode::Signing) return bit(0) || bit(1);  // digitalSignature, nonRepudiation
    return bit(2) || bit(3) || bit(4);                           // keyEncipherment, dataEncipherment, keyAgreement
}

Status check_can_receive(std::span<const std::uint8_t> der) {
    // Comes before the usage check, which in Encryption mode would let unparsable bytes through.
    auto detail = read_certificate_detail(der);
    if (!detail) return fail(ErrorKind::CertificateX509ParseError);
    if (!check_key_usage(der, KeyUsageMode::Encryption)) return fail(ErrorKind::CertificateCheckingUsage);
    if (detail->commonName.empty()) return fail(ErrorKind::CertificateNoCommonName);
    return {};
}

bool is_ca_certificate(std::span<const std::uint8_t> der) {
    ErrorQueueGuard errors;
    auto x = cert::parse_x509(der);
    return x && (X509_get_extension_flags(x.get()) & EXFLAG_CA) != 0;
}

// Locked and Unreachable both give false; callers that must tell them apart use check_private_key.
bool has_private_key(const CertificateContext& context) {
    return private_key_state(context) == PrivateKeyState::Usable;
}

PrivateKeyState private_key_state(const CertificateContext& context) { return check_private_key(context).state; }

PrivateKeyCheck check_private_key(const CertificateContext& context) {
    if (!context || !context->store) return {};
    auto found = context->store->lookup_private_key(*context);
    if (!found.key) {
        // No key and no problem means None, the default state.
        if (!found.problem) return {};
        const bool locked = *found.problem == ErrorKind::KeyringLocked;
        return {locked ? PrivateKeyState::Locked : PrivateKeyState::Unreachable, found.problem};
    }
    ErrorQueueGuard errors;
    auto x = cert::parse_x509(context->der);
    // A stored key counts only when it matches the certificate's public key; a mismatch is
    // reported as None without a problem.
    if (x && X509_check_private_key(x.get(), found.key.get()) == 1) return {PrivateKeyState::Usable, std::nullopt};
    return {};
}

}  // namespace tavrin
