#pragma once

#include <cstdint>
#include <string_view>

#include "certs/ossl.hpp"
#include "util/error.hpp"

namespace tavrin::cert {

// Key-derivation iterations a PKCS#12 file may ask for, its MAC and every
// encrypted part added together. Exporters write 2,048 (OpenSSL) to about
// 600,000 (recent NSS) per part; a file asking for more would hold a thread
// for seconds to minutes before its password is even checked.
inline constexpr std::uint64_t kMaxPkcs12Iterations = 10'000'000;

// Reads the iteration counts of the MAC, of the encrypted safes and of the
// shrouded keys, those visible first, then those inside encrypted safes (each
// decrypted only once every count seen so far is within the cap), so no
// derivation above the cap ever starts. CertificateP12ParseError when the
// total exceeds kMaxPkcs12Iterations, or when a key derivation is not one
// whose cost is told by a count (scrypt). Parts that cannot be read are left
// to the parser, which refuses them without deriving anything.
Status check_pkcs12_work(const PKCS12& p12, std::string_view password);

}  // namespace tavrin::cert
