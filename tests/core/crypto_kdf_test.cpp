/*
 * Checks password-based key derivation by comparing hex digests with fixed expected values. The
 * PBKDF2 primitive is first called directly with its own iteration count and output length. The
 * two derive_key functions are then given just a password and a salt, so their expected keys also
 * pin the costs chosen behind those calls. The remaining tests cover the salt: its required
 * length, and that its last byte affects the key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/kdf.hpp"
#include "crypto_test_util.hpp"

namespace {

using crypto_test::bytes_of;
using crypto_test::hex;
using tavrin::ErrorKind;

// RFC 7914 section 11, through the same code path as the production call.
TEST(Pbkdf2, PublishedVectors) {
    struct Case {
        const char* password;
        const char* salt;
        std::uint32_t iterations;
        const char* expected;
    };
    const Case cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        // 64 bytes is two SHA-256 outputs, so the second half of each expected value comes from
        // PBKDF2's second block and checks the block counter too.
        auto key = tavrin::detail::pbkdf2_hmac_sha256(bytes_of(c.password), bytes_of(c.salt), c.iterations, 64);
        ASSERT_TRUE(key.has_value()) << c.password;
        EXPECT_EQ(hex(*key), c.expected) << c.password;
    }
}

// Production parameters; expected values computed with Debian's
// python3-cryptography (PBKDF2HMAC) and python3-argon2 (hash_secret_raw).
TEST(KeyDerivation, ProductionParametersMatchIndependentImplementations) {
    // Exactly 16 bytes, the one length both functions accept.
    const auto salt = bytes_of("0123456789abcdef");
    struct Case {
        bool argon2;
        std::string password;
        const char* expected;
    };
    const Case cases[] = {
        {false, "pw", "f59c1ea89a2713dc08b5c582f1fc092d469256ef09895c06a4a49db01eb7ea06"},
        {false, "", "0a614d80a4d81ff561a0388f3f7b6b5915a05b5caa3807bda60411b84c9a977e"},
        {true, "pw", "14151d7080872ad4f0ac61c86d27305ebae2108a3102ae7391558e0d0ee96455"},
        {true, "", "2aaa3041e7b27d5e217a3c2ab36893d814b6d5b9375035f099c14d242ae196be"},
        // The same letter in two Unicode normalisation forms: the bytes are
        // used as given, so the keys differ.
        {true, "\xc3\xa9", "815fddcbd62e04611522476c2242d0d38e5888070840edeaa4de87f956621725"},
        {true, "e\xcc\x81", "28a733bd3bc8c49c0b5b9cb37682d188d70c3201841e3f2ae4c81a6e3a9dbd21"},
    };
    for (const auto& c : cases) {
        auto key =
            c.argon2 ? tavrin::derive_key_argon2id(c.password, salt) : tavrin::derive_key_pbkdf2(c.password, salt);
        ASSERT_TRUE(key.has_value()) << c.password;
        EXPECT_EQ(key->size(), 32u);
        EXPECT_EQ(hex(*key), c.expected) << (c.argon2 ? "argon2id " : "pbkdf2 ") << c.password;
    }
}

TEST(KeyDerivation, SaltMustBeSixteenBytes) {
    // 15 and 17 sit on either side of the accepted 16; 32 shows that a longer salt is refused
    // rather than cut down.
    for (std::size_t len : {0u, 8u, 15u, 17u, 32u}) {
        const std::vector<std::uint8_t> salt(len, 0x5a);
        auto p = tavrin::derive_key_pbkdf2("pw", salt);
        auto a = tavrin::derive_key_argon2id("pw", salt);
        ASSERT_FALSE(p.has_value()) << len;
        ASSERT_FALSE(a.has_value()) << len;
        EXPECT_EQ(p.error(), ErrorKind::KeyDerivation);
        EXPECT_EQ(a.error(), ErrorKind::KeyDerivation);
    }
}

TEST(KeyDerivation, OneSaltBitChangesTheKey) {
    auto salt = bytes_of("0123456789abcdef");
    // The last byte goes from 'f' (0x66) to 'g' (0x67); the length stays 16, so the salt is still
    // accepted.
    salt[15] ^= 0x01;
    auto key = tavrin::derive_key_argon2id("pw", salt);
    ASSERT_TRUE(key.has_value());
    // This is the key for "pw" under the unchanged salt, copied from the table above. If the
    // Argon2id costs change, update both, or this check passes without testing the salt.
    EXPECT_NE(hex(*key), "14151d7080872ad4f0ac61c86d27305ebae2108a3102ae7391558e0d0ee96455");
}

}  // namespace
