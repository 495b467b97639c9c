#include "crypto/ciphers.hpp"

#include <openssl/evp.h>

namespace tavrin {

const evp_cipher_st* detail::evp_aes_256_gcm() { return EVP_aes_256_gcm(); }
const evp_cipher_st* detail::evp_chacha20_poly1305() { return EVP_chacha20_poly1305(); }

}  // namespace tavrin
