#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ciphers.hpp"

namespace corvalen::cli {

// The console's side of the cipher table: what `--algo` takes and how help
// and messages list the ciphers.

inline constexpr tavrin::AeadCipher kDefaultCipher = tavrin::AeadCipher::AesGcm;

// The table's rows the linked OpenSSL has, in the table's order: the only
// ones the console offers or takes.
std::vector<tavrin::CipherRow> available_ciphers();
// The cipher an already lower-cased `--algo` value names.
std::optional<tavrin::AeadCipher> cipher_of_algo(std::string_view lowered);
// "'aes-gcm' or 'chacha20'": the values messages suggest.
std::string algo_choices();
// "AES-GCM-256, ChaCha20-Poly1305": the ciphers as help names them.
std::string cipher_labels();

}  // namespace corvalen::cli
