#include "certs/ossl.hpp"

#include <openssl/provider.h>
#include <openssl/sha.h>

#include <limits>

namespace tavrin::cert {

X509Ptr parse_x509(std::span<const std::uint8_t> der, std::size_t* used) {
    if (der.empty() || der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return nullptr;
    const unsigned char* p = der.data();
    X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (x && used) *used = static_cast<std::size_t>(p - der.data());
    return x;
}

namespace {

// Made on first use and kept until exit, since what was read under it refers
// to its providers. Making it initialises OpenSSL first, so it is destroyed
// before OpenSSL's exit handler runs and unloads in order.
struct LegacyContext {
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    // A context of one's own starts with no provider: both are named.
    OSSL_PROVIDER* default_provider = context ? OSSL_PROVIDER_load(context, "default") : nullptr;
    OSSL_PROVIDER* legacy_provider = context ? OSSL_PROVIDER_load(context, "legacy") : nullptr;
    ~LegacyContext() {
        if (legacy_provider) OSSL_PROVIDER_unload(legacy_provider);
        if (default_provider) OSSL_PROVIDER_unload(default_provider);
        if (context) OSSL_LIB_CTX_free(context);
    }
};

}  // namespace

LegacyAlgorithms::LegacyAlgorithms() {
    static LegacyContext legacy;
    // Without its default provider the context could not even parse: the
    // process's own context serves then, without the legacy algorithms.
    if (legacy.default_provider) previous_ = OSSL_LIB_CTX_set0_default(legacy.context);
}

LegacyAlgorithms::~LegacyAlgorithms() {
    if (previous_) OSSL_LIB_CTX_set0_default(previous_);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), md);
    return hex_lower(md);
}

}  // namespace tavrin::cert
