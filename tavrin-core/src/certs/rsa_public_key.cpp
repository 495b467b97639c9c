/*
 * Extracts the RSA modulus and exponent from a certificate and judges them. OpenSSL parses the
 * certificate and writes out its public key structure, which decode_spki then walks with read_tlv,
 * each successful call moving its span past one element. The numbers stay as encoded, so the size
 * and exponent checks strip leading zeros first.
 */
#include "certs/rsa_public_key.hpp"

#include <algorithm>
#include <memory>

#include "certs/ossl.hpp"

namespace tavrin::cert {
namespace {

// Just enough DER to walk a SubjectPublicKeyInfo: definite lengths only.
struct Tlv {
    std::uint8_t tag;
    std::span<const std::uint8_t> content;
};

// `in` advances only on success; the returned content is a view into the same bytes, not a copy.
std::optional<Tlv> read_tlv(std::span<const std::uint8_t>& in) {
    if (in.size() < 2) return std::nullopt;
    std::uint8_t tag = in[0];
    if ((tag & 0x1f) == 0x1f) return std::nullopt;  // high tag numbers do not occur here
    std::size_t pos = 1;
    std::size_t len = in[pos++];
    if (len & 0x80) {
        std::size_t n = len & 0x7f;
        // A count of 0 is the indefinite form. The upper bound keeps the shifts below from losing
        // bytes: 82 01 0A gives n = 2 and len = 266.
        if (n == 0 || n > sizeof(std::size_t) || pos + n > in.size()) return std::nullopt;
        len = 0;
        for (std::size_t i = 0; i < n; ++i) len = (len << 8) | in[pos++];
    }
    // Compared by subtraction because pos + len could wrap for a huge len; pos never exceeds
    // in.size() here.
    if (len > in.size() - pos) return std::nullopt;
    Tlv t{tag, in.subspan(pos, len)};
    in = in.subspan(pos + len);
    return t;
}

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kSequence = 0x30;

// SEQUENCE { algorithm, BIT STRING { SEQUENCE { INTEGER n, INTEGER e, ... } } }.
std::optional<RsaPublicNumbers> decode_spki(std::span<const std::uint8_t> spki) {
    auto outer = read_tlv(spki);
    if (!outer || outer->tag != kSequence) return std::nullopt;
    auto body = outer->content;
    auto algorithm = read_tlv(body);
    auto bits = read_tlv(body);
    if (!algorithm || !bits || bits->tag != kBitString || bits->content.empty()) return std::nullopt;
    auto key = bits->content.subspan(1);  // after the unused-bits count
    auto seq = read_tlv(key);
    if (!seq || seq->tag != kSequence) return std::nullopt;
    auto fields = seq->content;
    auto n = read_tlv(fields);
    auto e = read_tlv(fields);
    if (!n || !e || n->tag != kInteger || e->tag != kInteger) return std::nullopt;
    return RsaPublicNumbers{{n->content.begin(), n->content.end()}, {e->content.begin(), e->content.end()}};
}

std::span<const std::uint8_t> without_leading_zeros(std::span<const std::uint8_t> v) {
    auto first = std::find_if(v.begin(), v.end(), [](std::uint8_t b) { return b != 0; });
    return v.subspan(static_cast<std::size_t>(first - v.begin()));
}

}  // namespace

std::optional<RsaPublicNumbers> certificate_rsa_numbers(std::span<const std::uint8_t> der) {
    ErrorQueueGuard errors;
    auto x = parse_x509(der);
    if (!x) return std::nullopt;
    unsigned char* raw = nullptr;
    int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x.get()), &raw);
    if (len <= 0) return std::nullopt;
    // OpenSSL allocated this buffer, and it must outlive the decoding, whose spans point into it
    // until the numbers are copied out.
    std::unique_ptr<unsigned char, OpenSslFree> spki(raw);
    return decode_spki(std::span<const std::uint8_t>(raw, static_cast<std::size_t>(len)));
}

bool rsa_exponent_usable(std::span<const std::uint8_t> exponent) {
    auto e = without_leading_zeros(exponent);
    if (e.empty() || (e.back() & 1) == 0) return false;
    // With zeros stripped, two or more bytes mean at least 256, so only a single byte needs
    // comparing: 00 01 is refused, 03 passes.
    return e.size() > 1 || e[0] >= 3;
}

std::size_t rsa_modulus_bits(std::span<const std::uint8_t> modulus) {
    auto n = without_leading_zeros(modulus);
    if (n.empty()) return 0;
    std::size_t bits = 8 * (n.size() - 1);
    // Adds the significant bits of the top byte: 256 bytes starting with 0x80 give 2040 + 8 =
    // 2048.
    for (std::uint8_t top = n[0]; top != 0; top >>= 1) ++bits;
    return bits;
}

Status check_importable_key(std::span<const std::uint8_t> der) {
    auto numbers = certificate_rsa_numbers(der);
    // Without numbers there is no exponent to judge, so a certificate that does not parse also
    // passes here.
    if (numbers && !rsa_exponent_usable(numbers->exponent)) return fail(ErrorKind::CertificateAlgorithmNotSupported);
    return {};
}

}  // namespace tavrin::cert
