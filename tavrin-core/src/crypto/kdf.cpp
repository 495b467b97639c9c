/*
 * Derives 32-byte keys from a password and salt by one of two routes: PBKDF2, computed by OpenSSL,
 * or Argon2id, computed by detail::argon2id. Both public functions refuse a salt of the wrong
 * length before any costly work starts, and both pass fixed costs, so the same password and salt
 * give the same key.
 */
#include "crypto/kdf.hpp"

#include <openssl/evp.h>

#include <climits>

#include "crypto/argon2id.hpp"

namespace tavrin {
namespace detail {

Result<SecretBytes> pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                                       std::uint32_t iterations, std::size_t key_length) {
    // OpenSSL takes these sizes as int, so larger values are refused before the casts below could
    // change them.
    if (iterations == 0 || iterations > INT_MAX || key_length == 0 || key_length > INT_MAX ||
        password.size() > INT_MAX || salt.size() > INT_MAX) {
        return fail(ErrorKind::KeyDerivation);
    }
    // An empty span may hold a null pointer, so a real address goes with the zero length.
    static const char kEmpty[1] = {0};
    const char* pass = password.empty() ? kEmpty : reinterpret_cast<const char*>(password.data());
    static const unsigned char kNoSalt[1] = {0};
    const unsigned char* salt_ptr = salt.empty() ? kNoSalt : salt.data();
    SecretBytes key(key_length);
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_ptr, static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key_length), key.data()) != 1) {
        return fail(ErrorKind::KeyDerivation);
    }
    return key;
}

}  // namespace detail

Result<SecretBytes> derive_key_pbkdf2(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt) {
    if (salt.size() != kSaltLength) return fail(ErrorKind::KeyDerivation);
    return detail::pbkdf2_hmac_sha256(password, salt, kPbkdf2Iterations, kKeyLength);
}

Result<SecretBytes> derive_key_argon2id(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt) {
    if (salt.size() != kSaltLength) return fail(ErrorKind::KeyDerivation);
    return detail::argon2id({.password = password,
                             .salt = salt,
                             .memory_kib = kArgon2MemoryKiB,
                             .passes = kArgon2Passes,
                             .lanes = kArgon2Lanes,
                             .tag_length = kKeyLength});
}

}  // namespace tavrin
