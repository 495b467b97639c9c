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

// Said when the linked OpenSSL lacks a cipher: these take the rows it has,
// so that each case can be shown.
inline constexpr std::string_view kNoCipher = "no cipher is available in this system's OpenSSL";
std::string algo_choices(const std::vector<tavrin::CipherRow>& available);
// Why an already lower-cased `--algo` value is refused: a name no row has,
// a row the library lacks (naming the ones it has), or no cipher at all.
std::string algo_refused(std::string_view lowered, const std::vector<tavrin::CipherRow>& available);
// The help of `--algo`: it says when the default or every cipher is missing.
std::string algo_help(const std::vector<tavrin::CipherRow>& available);

}  // namespace corvalen::cli
