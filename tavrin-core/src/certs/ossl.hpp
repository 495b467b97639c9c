#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tavrin::cert {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};

struct OpenSslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;

// Leaves OpenSSL's per-thread error queue as it found it, so failures that
// are answered as values do not linger for unrelated code.
class ErrorQueueGuard {
public:
    ErrorQueueGuard() { ERR_set_mark(); }
    ~ErrorQueueGuard() { ERR_pop_to_mark(); }
    ErrorQueueGuard(const ErrorQueueGuard&) = delete;
    ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

// d2i_X509 over the whole span; bytes after the certificate are tolerated.
// `used`, when given, receives the length of the certificate itself.
X509Ptr parse_x509(std::span<const std::uint8_t> der, std::size_t* used = nullptr);

// While it lives, OpenSSL calls on this thread that name no library context
// use one of their own, with the "default" and "legacy" providers, so PKCS#12
// files protected with RC2 or 3DES open. The process's own context is left
// alone: loading a provider into it makes algorithm lookups on other threads
// fail while the load runs (a random draw then stops the process). Keys and
// certificates read meanwhile stay usable afterwards. Missing legacy support
// is not fatal.
class LegacyAlgorithms {
public:
    LegacyAlgorithms();
    ~LegacyAlgorithms();
    LegacyAlgorithms(const LegacyAlgorithms&) = delete;
    LegacyAlgorithms& operator=(const LegacyAlgorithms&) = delete;

private:
    OSSL_LIB_CTX* previous_ = nullptr;
};

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace tavrin::cert
