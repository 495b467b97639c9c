#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ciphers.hpp"
#include "util/error.hpp"
#include "util/secure_buffer.hpp"

struct evp_cipher_ctx_st;

namespace tavrin {

inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;
inline constexpr std::size_t kDefaultChunkSize = 1'048'576;

struct AeadOutput {
    ByteBuffer ciphertext;  // without the tag, as long as the plaintext
    std::string nonce;      // base64 of 12 bytes
    std::string tag;        // base64 of 16 bytes
};

struct ChunkedAeadOutput {
    ByteBuffer ciphertext;          // chunk ciphertexts back to back, without tags
    std::string nonce;              // base64 of the 12-byte base nonce
    std::vector<std::string> tags;  // base64 of each chunk's tag, in chunk order
};

// Chunk i covers bytes [i*S, min(L, (i+1)*S)); there is never an empty chunk.
// 0 when chunk_size is 0 (which every chunked function refuses).
std::size_t chunk_count(std::size_t length, std::size_t chunk_size) noexcept;

// Copy of the base nonce whose last four bytes are the big-endian chunk index
// (positions past the end are skipped for nonces shorter than four bytes).
std::vector<std::uint8_t> derive_chunk_nonce(std::span<const std::uint8_t> base_nonce, std::uint32_t index);

// Every sealing here uses a 12-byte nonce, a 16-byte tag and empty
// associated data.
//
// Errors, checked in this order:
//   sealers:          KeyDerivation (key not 32 bytes), EncryptionFailed
//                     (cipher failure, chunk size 0)
//   *_b64 openers:    KeyDerivation, Base64Decoding (nonce, then tag),
//                     InvalidPassword (authentication)
//   chunked openers:  KeyDerivation, Base64Decoding (base nonce),
//                     InvalidEncryptedFileFormat (chunk size 0, tag count
//                     not the chunk count), then per chunk Base64Decoding
//                     (tag) and InvalidPassword
//   raw openers:      KeyDerivation, InvalidNonce (nonce not 12 bytes),
//                     DecryptContent (authentication, tag not 16 bytes)
// Openers never hand out partial plaintext.

Result<AeadOutput> aead_encrypt(AeadCipher cipher, std::span<const std::uint8_t> plaintext,
                                std::span<const std::uint8_t> key);
Result<ChunkedAeadOutput> aead_encrypt_chunked(AeadCipher cipher, std::span<const std::uint8_t> plaintext,
                                               std::span<const std::uint8_t> key, std::size_t chunk_size);
Result<SecretBytes> aead_decrypt_b64(AeadCipher cipher, std::span<const std::uint8_t> ciphertext,
                                     std::span<const std::uint8_t> key, std::string_view nonce_b64,
                                     std::string_view tag_b64);
Result<SecretBytes> aead_decrypt_chunked(AeadCipher cipher, std::span<const std::uint8_t> ciphertext,
                                         std::span<const std::uint8_t> key, std::string_view nonce_b64,
                                         std::span<const std::string> tags_b64, std::size_t chunk_size);
Result<SecretBytes> aead_decrypt_raw(AeadCipher cipher, std::span<const std::uint8_t> ciphertext,
                                     std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> tag);

// Chunked sealing and opening inside a buffer the caller owns: same layout,
// nonces, tags and errors as the chunked functions above, without a second
// buffer as large as the content. A failure found before any chunk is
// processed leaves the buffer as it was; a later one wipes it, so neither
// plaintext nor unchecked output is left in it.
struct ChunkedSealing {
    std::string nonce;              // base64 of the 12-byte base nonce
    std::vector<std::string> tags;  // base64 of each chunk's tag
};
Result<ChunkedSealing> aead_seal_chunked_in_place(AeadCipher cipher, std::span<std::uint8_t> data,
                                                  std::span<const std::uint8_t> key, std::size_t chunk_size);
Status aead_open_chunked_in_place(AeadCipher cipher, std::span<std::uint8_t> data, std::span<const std::uint8_t> key,
                                  std::string_view nonce_b64, std::span<const std::string> tags_b64,
                                  std::size_t chunk_size);

namespace detail {
struct CipherCtxDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const noexcept;
};
using CipherCtxPtr = std::unique_ptr<evp_cipher_ctx_st, CipherCtxDeleter>;
}  // namespace detail

// Seals a chunked payload one chunk at a time, so large inputs can be
// streamed: draws the base nonce on creation and keeps one cipher context
// for all chunks. The caller records base_nonce_b64() and each tag.
class ChunkSealer {
public:
    // KeyDerivation when the key is not 32 bytes.
    static Result<ChunkSealer> create(AeadCipher cipher, std::span<const std::uint8_t> key);
    // Sealers for `lanes` threads sharing one base nonce: lane k seals the
    // chunks k, k + lanes, k + 2 * lanes, ... in that order, so no index can
    // be sealed twice whichever thread runs which lane.
    static Result<std::vector<ChunkSealer>> create_lanes(AeadCipher cipher, std::span<const std::uint8_t> key,
                                                         std::size_t lanes);

    const std::array<std::uint8_t, kNonceLength>& base_nonce() const noexcept { return base_nonce_; }
    std::string base_nonce_b64() const;

    // Chunks go in order 0, 1, 2, ... (a lane: its own indices in order): any
    // other index is refused, since sealing one index twice would reuse a
    // nonce under the same key.
    // out must be as long as in and may be the same memory. EncryptionFailed
    // on a wrong index, a length mismatch or a cipher failure.
    Status seal_chunk(std::uint32_t index, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      std::span<std::uint8_t, kTagLength> tag);

private:
    ChunkSealer(detail::CipherCtxPtr ctx, const std::array<std::uint8_t, kNonceLength>& base, std::uint64_t first,
                std::uint64_t stride)
        : ctx_(std::move(ctx)), base_nonce_(base), next_index_(first), stride_(stride) {}
    detail::CipherCtxPtr ctx_;
    std::array<std::uint8_t, kNonceLength> base_nonce_{};
    std::uint64_t next_index_ = 0;
    std::uint64_t stride_ = 1;
};

// Opens sealed messages one at a time under one key, with one cipher
// context; what the raw openers and streamed chunk decryption use.
class ChunkOpener {
public:
    // KeyDerivation when the key is not 32 bytes, InvalidNonce when the base
    // nonce is not 12 bytes.
    static Result<ChunkOpener> create(AeadCipher cipher, std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> base_nonce);

    // Opens chunk `index` (nonce derived from the base nonce). out must be as
    // long as in and may be the same memory; on failure out is wiped.
    // DecryptContent on authentication failure or a tag not 16 bytes long.
    Status open_chunk(std::uint32_t index, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                      std::span<const std::uint8_t> tag);
    // Same for a message under an explicit 12-byte nonce (InvalidNonce otherwise).
    Status open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                std::span<const std::uint8_t> tag);

private:
    ChunkOpener(detail::CipherCtxPtr ctx, const std::array<std::uint8_t, kNonceLength>& base)
        : ctx_(std::move(ctx)), base_nonce_(base) {}
    detail::CipherCtxPtr ctx_;
    std::array<std::uint8_t, kNonceLength> base_nonce_{};
};

namespace detail {
// Known-answer access with a chosen nonce and associated data; documents
// never use either.
Status seal_with_nonce(AeadCipher cipher, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                       std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                       std::span<std::uint8_t> ciphertext, std::span<std::uint8_t, kTagLength> tag);
Result<SecretBytes> open_raw_with_aad(AeadCipher cipher, std::span<const std::uint8_t> ciphertext,
                                      std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                      std::span<const std::uint8_t> tag, std::span<const std::uint8_t> aad);
}  // namespace detail

}  // namespace tavrin
