#include "crypto/ciphers.hpp"

#include <openssl/evp.h>

namespace tavrin {

const evp_cipher_st* detail::evp_aes_256_gcm() { return EVP_aes_256_gcm(); }
const evp_cipher_st* detail::evp_chacha20_poly1305() { return EVP_chacha20_poly1305(); }

// The built-in object names the cipher even where no provider implements it;
// fetching it by that name asks the library what it can really run.
bool detail::cipher_in_library(OSSL_LIB_CTX* context, AeadCipher cipher) {
    const EVP_CIPHER* named = cipher_row(cipher).implementation();
    if (!named) return false;
    EVP_CIPHER* fetched = EVP_CIPHER_fetch(context, EVP_CIPHER_get0_name(named), nullptr);
    const bool found = fetched != nullptr;
    EVP_CIPHER_free(fetched);
    return found;
}

bool cipher_available(AeadCipher cipher) {
    static const std::array<bool, kCiphers.size()> found = [] {
        std::array<bool, kCiphers.size()> rows{};
        for (std::size_t i = 0; i < kCiphers.size(); ++i)
            rows[i] = detail::cipher_in_library(nullptr, kCiphers[i].cipher);
        return rows;
    }();
    return found[static_cast<std::size_t>(cipher_row(cipher).cipher)];
}

}  // namespace tavrin
