#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <limits>
#include <string_view>
#include <vector>

#include "certs/certificate_store.hpp"
#include "certs/ossl.hpp"
#include "certs/rsa_public_key.hpp"
#include "certs/store_folder.hpp"

namespace tavrin {
namespace {

using cert::ErrorQueueGuard;
using Bytes = std::vector<std::uint8_t>;

void put_u32(Bytes& out, std::size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}

std::span<const std::uint8_t> strip_sign_byte(std::span<const std::uint8_t> modulus) {
    if (!modulus.empty() && modulus[0] == 0) return modulus.subspan(1);
    return modulus;
}

cert::EvpPkeyPtr rsa_public_key(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e) {
    if (n.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        e.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    cert::BignumPtr bn_n(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr));
    cert::BignumPtr bn_e(BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr));
    if (!bn_n || !bn_e) return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, cert::Deleter<OSSL_PARAM_BLD_free>> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, cert::Deleter<OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(bld.get()));
    cert::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return cert::EvpPkeyPtr(key);
}

// Parameters that hold private numbers are wiped before they are freed.
void wipe_and_free_params(OSSL_PARAM* params) {
    for (OSSL_PARAM* p = params; p && p->key; ++p)
        if (p->data) OPENSSL_cleanse(p->data, p->data_size);
    OSSL_PARAM_free(params);
}

// The RSA numbers among a key's exported parameters: n, e, d and the
// factors, exponents and coefficients of its primes.
bool is_rsa_number(std::string_view name) {
    return name == OSSL_PKEY_PARAM_RSA_N || name == OSSL_PKEY_PARAM_RSA_E || name == OSSL_PKEY_PARAM_RSA_D ||
           name.starts_with("rsa-factor") || name.starts_with("rsa-exponent") || name.starts_with("rsa-coefficient");
}

// OpenSSL refuses OAEP with a key of type RSA-PSS, yet its numbers are those
// of any RSA key: such a key is carried over, numbers only, to a plain one.
// The PSS restrictions it may carry (digest, MGF1 digest, salt length) are
// left behind; a plain RSA key takes none of them.
cert::EvpPkeyPtr as_plain_rsa(cert::EvpPkeyPtr key) {
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA-PSS")) return key;
    OSSL_PARAM* raw = nullptr;
    if (EVP_PKEY_todata(key.get(), EVP_PKEY_KEYPAIR, &raw) != 1) return nullptr;
    std::unique_ptr<OSSL_PARAM, cert::Deleter<wipe_and_free_params>> params(raw);
    std::vector<OSSL_PARAM> numbers;
    for (const OSSL_PARAM* p = params.get(); p->key; ++p)
        if (is_rsa_number(p->key)) numbers.push_back(*p);
    numbers.push_back(OSSL_PARAM_construct_end());
    cert::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* plain = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &plain, EVP_PKEY_KEYPAIR, numbers.data()) != 1)
        return nullptr;
    return cert::EvpPkeyPtr(plain);
}

// OAEP with SHA-256 for the hash and for MGF1, no label.
bool set_oaep(EVP_PKEY_CTX* ctx) {
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1;
}

}  // namespace

Bytes build_rsa_public_blob(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent) {
    auto n = strip_sign_byte(modulus);
    Bytes out{'R', 'S', 'A', '1'};
    out.reserve(24 + exponent.size() + n.size());
    put_u32(out, n.size() * 8);
    put_u32(out, exponent.size());
    put_u32(out, n.size());
    put_u32(out, 0);
    put_u32(out, 0);
    out.insert(out.end(), exponent.begin(), exponent.end());
    out.insert(out.end(), n.begin(), n.end());
    return out;
}

Result<Bytes> encrypt_for_certificate(const CertificateIdentity& identity, std::span<const std::uint8_t> data) {
    ErrorQueueGuard errors;
    auto rsa = cert::certificate_rsa_numbers(identity.der);
    if (!rsa) return fail(ErrorKind::CertificatePublicKeyExtract);
    // A key too weak to protect the content key is refused, not used.
    if (!cert::rsa_exponent_usable(rsa->exponent) ||
        cert::rsa_modulus_bits(rsa->modulus) < cert::kMinWrappingModulusBits)
        return fail(ErrorKind::CertificateAlgorithmNotSupported);
    // Only the modulus's sign byte is dropped, as in the public-key blob.
    auto key = rsa_public_key(strip_sign_byte(rsa->modulus), rsa->exponent);
    if (!key) return fail(ErrorKind::CertificatePublicKeyExtract);

    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return fail(ErrorKind::CertificateEncryptData);
    cert::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    std::size_t size = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get()) ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &size, data.data(), data.size()) != 1)
        return fail(ErrorKind::CertificateEncryptData);
    Bytes out(size, 0);
    std::size_t written = size;
    if (EVP_PKEY_encrypt(ctx.get(), out.data(), &written, data.data(), data.size()) != 1)
        return fail(ErrorKind::CertificateEncryptData);
    out.resize(std::min(size, written));
    return out;
}

Result<Bytes> decrypt_with_identity(const CertificateIdentity& identity, std::span<const std::uint8_t> data) {
    if (!identity.has_key || !identity.context) return fail(ErrorKind::CertificateIdentityNotFound);
    const auto& context = *identity.context;
    if (!context.store) return fail(ErrorKind::CertificatePrivateKeyExtract);
    ErrorQueueGuard errors;
    auto found = context.store->lookup_private_key(context);
    // A key file that could not be read is that error, not a key that is wrong.
    if (!found.key && found.problem) return fail(std::move(*found.problem));
    auto key = as_plain_rsa(std::move(found.key));
    if (!key) return fail(ErrorKind::CertificatePrivateKeyExtract);

    if (data.size() > std::numeric_limits<std::uint32_t>::max()) return fail(ErrorKind::CertificateDecryptData);
    cert::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    std::size_t size = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get()) ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &size, data.data(), data.size()) != 1)
        return fail(ErrorKind::CertificateDecryptData);
    Bytes out(size, 0);
    std::size_t written = size;
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &written, data.data(), data.size()) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return fail(ErrorKind::CertificateDecryptData);
    }
    // The plaintext is a content key: shrink without leaving a copy behind.
    if (written < out.size()) OPENSSL_cleanse(out.data() + written, out.size() - written);
    out.resize(std::min(size, written));
    return out;
}

}  // namespace tavrin
