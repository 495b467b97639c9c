/*
 * Overwrites memory through OPENSSL_cleanse, which is not optimised away; strings and vectors are
 * wiped over their whole capacity, then emptied.
 */
#include "crypto/secure_buffer.hpp"

#include <openssl/crypto.h>

namespace tavrin {

void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void secure_wipe(std::string& text) noexcept {
    secure_wipe(text.data(), text.capacity());
    text.clear();
}

void secure_wipe(std::vector<std::uint8_t>& bytes) noexcept {
    secure_wipe(bytes.data(), bytes.capacity());
    bytes.clear();
}

}  // namespace tavrin
