#include <limits>

#include "certs/certificate_store.hpp"
#include "certs/ossl.hpp"
#include "certs/pkcs12_work.hpp"
#include "certs/rsa_public_key.hpp"
#include "certs/store_folder.hpp"

namespace tavrin {
namespace {

using cert::ErrorQueueGuard;

std::optional<std::vector<std::uint8_t>> encode(X509* x) {
    unsigned char* raw = nullptr;
    int n = i2d_X509(x, &raw);
    if (n <= 0) return std::nullopt;
    std::unique_ptr<unsigned char, cert::OpenSslFree> owned(raw);
    return std::vector<std::uint8_t>(raw, raw + n);
}

struct StackOfX509Free {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

// What a PKCS#12 file holds: the key, the certificate it names (if any) and
// the other certificates, in file order.
struct Pkcs12Content {
    cert::EvpPkeyPtr key;
    cert::X509Ptr leaf;
    std::unique_ptr<STACK_OF(X509), StackOfX509Free> others;
};

Result<Pkcs12Content> read_pkcs12(std::span<const std::uint8_t> pkcs12, std::string_view password) {
    cert::LegacyAlgorithms legacy;
    const unsigned char* p = pkcs12.data();
    cert::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(pkcs12.size())));
    if (!p12) return fail(ErrorKind::CertificateP12PasswordError);
    // The counts come from the file: read before any key is derived.
    if (auto bounded = cert::check_pkcs12_work(*p12, password); !bounded) return fail(bounded.error());

    // An empty password is still a (empty) text; PKCS12_parse then also
    // tries the absent password, as files made by other tools need.
    std::string pass(password);
    EVP_PKEY* raw_key = nullptr;
    X509* raw_cert = nullptr;
    STACK_OF(X509)* raw_ca = nullptr;
    int ok = PKCS12_parse(p12.get(), pass.c_str(), &raw_key, &raw_cert, &raw_ca);
    OPENSSL_cleanse(pass.data(), pass.size());
    Pkcs12Content content{cert::EvpPkeyPtr(raw_key), cert::X509Ptr(raw_cert), {raw_ca, StackOfX509Free{}}};
    if (ok != 1) return fail(ErrorKind::CertificateP12PasswordError);
    return content;
}

}  // namespace

Result<CertificateIdentity> import_pfx(const SystemStoreHandle& store, std::span<const std::uint8_t> pkcs12,
                                       std::string_view password) {
    ErrorQueueGuard errors;
    if (pkcs12.size() > std::numeric_limits<std::uint32_t>::max()) return fail(ErrorKind::CertificateP12ParseError);
    auto content = read_pkcs12(pkcs12, password);
    if (!content) return fail(content.error());
    auto& [key, leaf, others] = *content;

    // The certificate that owns the key is the identity, wherever it sits in
    // the file. Without such a certificate the key belongs to nothing here.
    if (!leaf) {
        key.reset();
        int count = others ? sk_X509_num(others.get()) : 0;
        if (count == 0) return fail(ErrorKind::CertificateP12ParseError);
        // PKCS12_parse hands the other certificates back in file order.
        leaf.reset(sk_X509_shift(others.get()));
    }
    auto der = encode(leaf.get());
    if (!der) return fail(ErrorKind::CertificateX509ParseError);

    // Checked before the add, so a refused import leaves the store as it was.
    if (!store.is_open()) return fail(ErrorKind::CertificateImport);
    // Expiry is checked after it: an expired identity is kept with its key,
    // which still opens the documents made for it.
    auto valid = check_not_expired(*der, store.folder()->now());
    if (!valid && valid.error() != ErrorKind::CertificateExpired) return fail(valid.error());
    // A certificate no list would show is refused rather than stored unseen.
    if (auto receivable = check_can_receive(*der); !receivable) return fail(receivable.error());
    if (auto usable = cert::check_importable_key(*der); !usable) return fail(usable.error());

    auto added = store.folder()->add(*der, key.get());
    if (!added) return fail(added.error());
    if (!valid) return fail(valid.error());
    CertificateIdentity identity;
    identity.detail = build_certificate_detail(*added);
    identity.has_key = has_private_key(*added);
    identity.der = (*added)->der;
    identity.context = std::move(*added);
    return identity;
}

Result<CertificateIdentity> import_der_certificate(const SystemStoreHandle& store, std::span<const std::uint8_t> der) {
    if (!store.is_open()) return fail(ErrorKind::CertificateImport);
    if (auto valid = check_not_expired(der, store.folder()->now()); !valid) return fail(valid.error());
    ErrorQueueGuard errors;
    std::size_t used = 0;
    auto x = cert::parse_x509(der, &used);
    if (!x) return fail(ErrorKind::CertificateX509ParseError);
    if (auto receivable = check_can_receive(der.first(used)); !receivable) return fail(receivable.error());
    if (auto usable = cert::check_importable_key(der.first(used)); !usable) return fail(usable.error());
    // Only the certificate itself is stored, not what may trail it.
    auto added = store.folder()->add(der.first(used), nullptr);
    if (!added) return fail(added.error());
    CertificateIdentity identity;
    identity.der.assign(der.begin(), der.end());
    identity.detail = build_certificate_detail(*added);
    identity.context = std::move(*added);
    identity.has_key = false;
    return identity;
}

}  // namespace tavrin
