#pragma once

// The ciphers a document may name, one row each. Documents, the console tool,
// the window's settings and the page's labels all take their names from here
// (tests compare the page's list with these rows).

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

struct evp_cipher_st;
struct ossl_lib_ctx_st;

namespace tavrin {

// kCiphers holds the rows in this order.
enum class AeadCipher { AesGcm, ChaCha20Poly1305 };

struct CipherRow {
    AeadCipher cipher;
    std::string_view id;             // as documents record it, compared exactly
    std::string_view console_name;   // the console's `--algo` value, the one its messages name
    std::string_view console_alias;  // a shorter value it accepts as well
    std::string_view label;          // the name shown to people
    std::string_view message_name;   // how the console's engine failures name it: "... encryption error: "
    const evp_cipher_st* (*implementation)();
};

namespace detail {
const evp_cipher_st* evp_aes_256_gcm();
const evp_cipher_st* evp_chacha20_poly1305();
}  // namespace detail

inline constexpr std::array kCiphers{
    CipherRow{AeadCipher::AesGcm, "AES-GCM_AAD_256", "aes-gcm", "aes", "AES-GCM-256", "AES-GCM",
              &detail::evp_aes_256_gcm},
    CipherRow{AeadCipher::ChaCha20Poly1305, "CHACHA20-POLY1305", "chacha20", "chacha", "ChaCha20-Poly1305", "ChaCha20",
              &detail::evp_chacha20_poly1305},
};

namespace detail {
template <AeadCipher Cipher>
constexpr const CipherRow& row_of() {
    static_assert(static_cast<std::size_t>(Cipher) < kCiphers.size(), "a cipher without its row in kCiphers");
    return kCiphers[static_cast<std::size_t>(Cipher)];
}
}  // namespace detail

constexpr const CipherRow& cipher_row(AeadCipher cipher) {
    // Every cipher is named here, so a new one stops the build until it has
    // a case, and its case until its row is in kCiphers.
    switch (cipher) {
        case AeadCipher::AesGcm:
            return detail::row_of<AeadCipher::AesGcm>();
        case AeadCipher::ChaCha20Poly1305:
            return detail::row_of<AeadCipher::ChaCha20Poly1305>();
    }
    std::unreachable();
}

namespace detail {
constexpr bool has_upper_case(std::string_view text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// Rows in enum order, console values in lower case (the console lower-cases
// what it is given), and no two rows sharing a name: a name picks one cipher.
constexpr bool cipher_rows_sound() {
    for (std::size_t i = 0; i < kCiphers.size(); ++i) {
        if (static_cast<std::size_t>(kCiphers[i].cipher) != i) return false;
        if (has_upper_case(kCiphers[i].console_name) || has_upper_case(kCiphers[i].console_alias)) return false;
        for (std::size_t j = 0; j < i; ++j) {
            const CipherRow& a = kCiphers[i];
            const CipherRow& b = kCiphers[j];
            for (std::string_view n : {a.console_name, a.console_alias})
                if (n == b.console_name || n == b.console_alias) return false;
            if (a.id == b.id || a.label == b.label || a.message_name == b.message_name) return false;
        }
    }
    return true;
}
}  // namespace detail
static_assert(detail::cipher_rows_sound());

// The cipher a document's identifier names.
constexpr std::optional<AeadCipher> cipher_named(std::string_view id) {
    for (const CipherRow& row : kCiphers)
        if (row.id == id) return row.cipher;
    return std::nullopt;
}

constexpr std::string_view cipher_id(AeadCipher cipher) { return cipher_row(cipher).id; }

// Whether the linked OpenSSL seals and opens with this cipher, asked of it
// once, at the first call: a row it lacks is never offered, and choosing it
// fails rather than sealing with another.
bool cipher_available(AeadCipher cipher);

namespace detail {
// Whether the library context (the default one for null) runs the cipher.
bool cipher_in_library(ossl_lib_ctx_st* context, AeadCipher cipher);
}  // namespace detail

}  // namespace tavrin
