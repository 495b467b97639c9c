/*
 * Encrypts and decrypts byte buffers with an authenticated cipher through OpenSSL's EVP interface,
 * as one message or as a run of chunks. Both forms rest on one keyed context from make_ctx, which
 * seal_message and open_message restart with a new nonce per message. Chunked data shares one
 * random base nonce whose last four bytes are replaced by the chunk index, so a chunk opens only
 * at the position it was sealed for. Sealers must be given their indices in order, while openers
 * accept them in any order. Decrypted bytes are written before the tag is verified, so the failure
 * paths wipe what was produced.
 */
#include "crypto/aead.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "crypto/random.hpp"
#include "util/base64.hpp"

namespace tavrin {

// Freeing the context also clears the key material OpenSSL holds in it, so owners need no wipe of
// their own.
void detail::CipherCtxDeleter::operator()(evp_cipher_ctx_st* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }

namespace {

using Bytes = std::span<const std::uint8_t>;
using Nonce = std::array<std::uint8_t, kNonceLength>;

// EVP lengths are int: feed large buffers in slices.
constexpr std::size_t kMaxUpdate = (INT_MAX / 64) * 64;

const EVP_CIPHER* evp_cipher(AeadCipher cipher) { return cipher_row(cipher).implementation(); }

// A context keyed once; each message re-initialises the IV only.
std::optional<detail::CipherCtxPtr> make_ctx(AeadCipher cipher, Bytes key, bool encrypt) {
    // The key is read through a bare pointer with no length passed to OpenSSL, so callers must
    // have checked that it is 32 bytes.
    detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    // The order matters: the cipher has to be chosen before its nonce length can be set, and the
    // key goes in last, once the context has its final shape. The nonce stays null here because
    // seal_message and open_message supply it per message.
    if (EVP_CipherInit_ex(ctx.get(), evp_cipher(cipher), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    return ctx;
}

// Overwrites the last four bytes with the index, most significant byte first: index 258 is written
// as 0, 1, 2 is not how it splits, but as 0, 0, 1, 2. The random bytes that stood there are lost,
// so two base nonces that differ only in those four bytes give the same chunk nonces.
void write_chunk_index(std::span<std::uint8_t> nonce, std::uint32_t index) {
    const std::size_t p = nonce.size() >= 4 ? nonce.size() - 4 : 0;
    const std::uint8_t be[4] = {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                                static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
    // The second condition keeps the write inside a span shorter than four bytes, which
    // derive_chunk_nonce can pass on since it does not check the length.
    for (std::size_t k = 0; k < 4 && p + k < nonce.size(); ++k) nonce[p + k] = be[k];
}

Nonce chunk_nonce(const Nonce& base, std::uint32_t index) {
    Nonce n = base;
    write_chunk_index(n, index);
    return n;
}

// Writes exactly in.size() bytes to out, which may be the same memory as in, because input and
// output advance by the same offset. Empty input makes no cipher call and succeeds.
bool update_all(EVP_CIPHER_CTX* ctx, Bytes in, std::uint8_t* out) {
    std::size_t done = 0;
    while (done < in.size()) {
        const std::size_t n = std::min(in.size() - done, kMaxUpdate);
        int outl = 0;
        // A short count would leave a gap before the next slice, so it is treated as a failure.
        if (EVP_CipherUpdate(ctx, out + done, &outl, in.data() + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(outl) != n) {
            return false;
        }
        done += n;
    }
    return true;
}

bool feed_aad(EVP_CIPHER_CTX* ctx, Bytes aad) {
    for (std::size_t done = 0; done < aad.size();) {
        const std::size_t n = std::min(aad.size() - done, kMaxUpdate);
        int outl = 0;
        // A null output pointer is how EVP is told that the bytes are associated data: they are
        // authenticated but produce no output. This has to happen after the nonce is set and
        // before the first byte of the message.
        if (EVP_CipherUpdate(ctx, nullptr, &outl, aad.data() + done, static_cast<int>(n)) != 1) return false;
        done += n;
    }
    return true;
}

// Stream ciphers: nothing is held back for Final, so out needs no slack.
bool seal_message(EVP_CIPHER_CTX* ctx, const std::uint8_t* nonce, Bytes aad, Bytes in, std::uint8_t* out,
                  std::uint8_t* tag) {
    int outl = 0;
    std::uint8_t final_block[16];
    // With cipher and key null, the init call keeps both and sets just the nonce. The tag can be
    // read only after Final has completed the authentication, hence its place at the end of the
    // chain.
    return EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) == 1 && feed_aad(ctx, aad) &&
           update_all(ctx, in, out) && EVP_EncryptFinal_ex(ctx, final_block, &outl) == 1 && outl == 0 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagLength), tag) == 1;
}

bool open_message(EVP_CIPHER_CTX* ctx, const std::uint8_t* nonce, Bytes aad, Bytes in, std::uint8_t* out,
                  const std::uint8_t* tag) {
    int outl = 0;
    std::uint8_t final_block[16];
    // The expected tag is handed over before Final, which does the comparison. By then update_all
    // has already filled out with unverified plaintext, so on false the caller must discard or
    // wipe it. The const_cast is there because the ctrl call takes a non-const pointer.
    return EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) == 1 && feed_aad(ctx, aad) &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagLength),
                               const_cast<std::uint8_t*>(tag)) == 1 &&
           update_all(ctx, in, out) && EVP_DecryptFinal_ex(ctx, final_block, &outl) == 1 && outl == 0;
}

std::optional<Nonce> decode_nonce_b64(std::string_view text) {
    auto bytes = base64_decode(text);
    // The length check also protects the copy below, which writes into a fixed-size array. Text
    // that decodes to the wrong length is reported just like text that is not base64.
    if (!bytes || bytes->size() != kNonceLength) return std::nullopt;
    Nonce n{};
    std::copy(bytes->begin(), bytes->end(), n.begin());
    return n;
}

std::optional<std::array<std::uint8_t, kTagLength>> decode_tag_b64(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != kTagLength) return std::nullopt;
    std::array<std::uint8_t, kTagLength> t{};
    std::copy(bytes->begin(), bytes->end(), t.begin());
    return t;
}

// The one-piece and chunked openers report an authentication failure as a
// wrong password; the raw ones keep DecryptContent.
TavrinError as_password_failure(const TavrinError& e) {
    return e.kind() == ErrorKind::DecryptContent ? TavrinError(ErrorKind::InvalidPassword) : e;
}

}  // namespace

std::size_t chunk_count(std::size_t length, std::size_t chunk_size) noexcept {
    if (chunk_size == 0) return 0;
    // Rounds up without adding to length first, which could overflow: 10 bytes in chunks of 4 give
    // 2 + 1 = 3, and 8 bytes give 2 + 0 = 2. Empty data has no chunks.
    return length / chunk_size + (length % chunk_size != 0 ? 1 : 0);
}

std::vector<std::uint8_t> derive_chunk_nonce(std::span<const std::uint8_t> base_nonce, std::uint32_t index) {
    std::vector<std::uint8_t> out(base_nonce.begin(), base_nonce.end());
    write_chunk_index(out, index);
    return out;
}

// ---- per-chunk streaming ---------------------------------------------------

Result<ChunkSealer> ChunkSealer::create(AeadCipher cipher, std::span<const std::uint8_t> key) {
    // A single lane starts at index 0 and steps by 1, so it takes the chunks one after another.
    auto lanes = create_lanes(cipher, key, 1);
    if (!lanes) return fail(lanes.error());
    return std::move(lanes->front());
}

Result<std::vector<ChunkSealer>> ChunkSealer::create_lanes(AeadCipher cipher, std::span<const std::uint8_t> key,
                                                           std::size_t lanes) {
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    if (lanes == 0) return fail(ErrorKind::EncryptionFailed);
    Nonce base{};
    // Drawn once and shared by all lanes, so that their chunks belong to one sealed whole with one
    // stored nonce. Under a shared key and base nonce, no index may be sealed twice.
    fill_random(base);
    std::vector<ChunkSealer> out;
    out.reserve(lanes);
    for (std::size_t k = 0; k < lanes; ++k) {
        auto ctx = make_ctx(cipher, key, true);
        if (!ctx) return fail(ErrorKind::EncryptionFailed);
        // Lane k starts at index k and steps by the number of lanes, so no two lanes meet: with 3
        // lanes, lane 1 seals chunks 1, 4, 7 and so on. Each lane has its own context and can work
        // independently of the others.
        out.push_back(ChunkSealer(std::move(*ctx), base, k, lanes));
    }
    return out;
}

std::string ChunkSealer::base_nonce_b64() const { return base64_encode(base_nonce_); }

Status ChunkSealer::seal_chunk(std::uint32_t index, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               std::span<std::uint8_t, kTagLength> tag) {
    // Demanding the exact next index keeps a nonce from being used twice under the key. A call
    // refused here leaves the counter as it was, so the right index can still follow.
    if (out.size() != in.size() || index != next_index_) return fail(ErrorKind::EncryptionFailed);
    // Counted even when the cipher fails: part of the key stream may be out.
    next_index_ += stride_;
    const Nonce n = chunk_nonce(base_nonce_, index);
    if (!seal_message(ctx_.get(), n.data(), {}, in, out.data(), tag.data())) return fail(ErrorKind::EncryptionFailed);
    return {};
}

Result<ChunkOpener> ChunkOpener::create(AeadCipher cipher, std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> base_nonce) {
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    if (base_nonce.size() != kNonceLength) return fail(ErrorKind::InvalidNonce);
    auto ctx = make_ctx(cipher, key, false);
    if (!ctx) return fail(ErrorKind::DecryptContent);
    Nonce base{};
    std::copy(base_nonce.begin(), base_nonce.end(), base.begin());
    return ChunkOpener(std::move(*ctx), base);
}

Status ChunkOpener::open(std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> in,
                         std::span<std::uint8_t> out, std::span<const std::uint8_t> tag) {
    // The caller passes the full nonce here, and no order is enforced: opening the same chunk
    // again or out of turn is fine, since reuse matters only when sealing.
    if (nonce.size() != kNonceLength) return fail(ErrorKind::InvalidNonce);
    if (out.size() != in.size() || tag.size() != kTagLength) return fail(ErrorKind::DecryptContent);
    if (!open_message(ctx_.get(), nonce.data(), {}, in, out.data(), tag.data())) {
        // The unverified plaintext must not reach the caller. When in and out are the same memory,
        // this destroys the ciphertext too, so the chunk cannot be retried from that buffer.
        secure_wipe(out);
        return fail(ErrorKind::DecryptContent);
    }
    return {};
}

Status ChunkOpener::open_chunk(std::uint32_t index, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               std::span<const std::uint8_t> tag) {
    // A chunk moved to another position gets a different nonce from the one it was sealed with,
    // and so fails authentication.
    const Nonce n = chunk_nonce(base_nonce_, index);
    return open(n, in, out, tag);
}

// ---- whole-buffer operations ----------------------------------------------

Result<AeadOutput> aead_encrypt(AeadCipher cipher, std::span<const std::uint8_t> plaintext,
                                std::span<const std::uint8_t> key) {
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    // A fresh random nonce per call lets the same key seal several messages. Nonce and tag are
    // returned as separate base64 strings, not joined to the ciphertext, and aead_decrypt_b64
    // takes them back in that form.
    Nonce nonce{};
    fill_random(nonce);
    auto ctx = make_ctx(cipher, key, true);
    if (!ctx) return fail(ErrorKind::EncryptionFailed);
    AeadOutput out;
    out.ciphertext.resize(plaintext.size());
    std::array<std::uint8_t, kTagLength> tag{};
    if (!seal_message(ctx->get(), nonce.data(), {}, plaintext, out.ciphertext.data(), tag.data())) {
        return fail(ErrorKind::EncryptionFailed);
    }
    out.nonce = base64_encode(nonce);
    out.tag = base64_encode(tag);
    return out;
}

namespace {

// Seals in into out (same length, possibly the same memory) chunk by chunk.
// `touched` tells whether out may have been written to before a failure.
Result<ChunkedSealing> seal_chunks(AeadCipher cipher, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                                   std::span<const std::uint8_t> key, std::size_t chunk_size, bool& touched) {
    // Creating the sealer also checks the key length, which aead_seal_chunked_in_place relies on,
    // having no check of its own.
    auto sealer = ChunkSealer::create(cipher, key);
    if (!sealer) return fail(sealer.error());
    const std::size_t n = chunk_count(in.size(), chunk_size);
    // The index written into the nonce has 32 bits, so 2^32 chunks, numbered 0 to 2^32 - 1, are
    // the most one base nonce can serve; one more would repeat the nonce of chunk 0.
    if (chunk_size == 0 || n > std::size_t{UINT32_MAX} + 1) return fail(ErrorKind::EncryptionFailed);
    ChunkedSealing result;
    result.nonce = sealer->base_nonce_b64();
    result.tags.reserve(n);
    std::array<std::uint8_t, kTagLength> tag{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t off = i * chunk_size;
        // The last chunk may be shorter: 10 bytes in chunks of 4 are sealed as offsets 0, 4 and 8
        // with lengths 4, 4 and 2.
        const std::size_t len = std::min(chunk_size, in.size() - off);
        touched = true;
        auto sealed =
            sealer->seal_chunk(static_cast<std::uint32_t>(i), in.subspan(off, len), out.subspan(off, len), tag);
        if (!sealed) return fail(sealed.error());
        result.tags.push_back(base64_encode(tag));
    }
    return result;
}

// Opens in into out chunk by chunk, with the chunked opener's checks and errors.
Status open_chunks(AeadCipher cipher, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                   std::span<const std::uint8_t> key, std::string_view nonce_b64, std::span<const std::string> tags_b64,
                   std::size_t chunk_size, bool& touched) {
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    const auto base = decode_nonce_b64(nonce_b64);
    if (!base) return fail(ErrorKind::Base64Decoding);
    // Needs its own test, because chunk_count returns 0 for a zero chunk size and an empty tag
    // list would then match.
    if (chunk_size == 0) return fail(ErrorKind::InvalidEncryptedFileFormat);
    const std::size_t n = chunk_count(in.size(), chunk_size);
    if (tags_b64.size() != n || n > std::size_t{UINT32_MAX} + 1) return fail(ErrorKind::InvalidEncryptedFileFormat);
    auto opener = ChunkOpener::create(cipher, key, *base);
    if (!opener) return fail(as_password_failure(opener.error()));
    for (std::size_t i = 0; i < n; ++i) {
        const auto tag = decode_tag_b64(tags_b64[i]);
        // The tag is decoded before touched is set, so a malformed first tag leaves the buffer as
        // it was. A malformed second tag comes after chunk 0 was opened, and touched is already
        // true.
        if (!tag) return fail(ErrorKind::Base64Decoding);
        const std::size_t off = i * chunk_size;
        const std::size_t len = std::min(chunk_size, in.size() - off);
        touched = true;
        auto opened =
            opener->open_chunk(static_cast<std::uint32_t>(i), in.subspan(off, len), out.subspan(off, len), *tag);
        // The opener has wiped just the failing chunk. Chunks opened before it still hold
        // plaintext, and clearing those is left to the caller.
        if (!opened) return fail(as_password_failure(opened.error()));
    }
    return {};
}

}  // namespace

Result<ChunkedAeadOutput> aead_encrypt_chunked(AeadCipher cipher, std::span<const std::uint8_t> plaintext,
                                               std::span<const std::uint8_t> key, std::size_t chunk_size) {
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    if (chunk_size == 0) return fail(ErrorKind::EncryptionFailed);
    ChunkedAeadOutput out;
    out.ciphertext.resize(plaintext.size());
    bool touched = false;
    // The flag is not needed afterwards: output goes to a separate buffer that is dropped on
    // failure, and the plaintext is left unchanged.
    auto sealed = seal_chunks(cipher, plaintext, out.ciphertext, key, chunk_size, touched);
    if (!sealed) return fail(sealed.error());
    out.nonce = std::move(sealed->nonce);
    out.tags = std::move(sealed->tags);
    return out;
}

Result<SecretBytes> aead_decrypt_chunked(AeadCipher cipher, std::span<const std::uint8_t> ciphertext,
                                         std::span<const std::uint8_t> key, std::string_view nonce_b64,
                                         std::span<const std::string> tags_b64, std::size_t chunk_size) {
    // Cheap checks first, so a refused input costs no allocation.
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    // Decoded here just to validate it; open_chunks decodes it again for use.
    if (!decode_nonce_b64(nonce_b64)) return fail(ErrorKind::Base64Decoding);
    if (chunk_size == 0 || tags_b64.size() != chunk_count(ciphertext.size(), chunk_size)) {
        return fail(ErrorKind::InvalidEncryptedFileFormat);
    }
    // Wiped when dropped, so a failure part-way leaves no plaintext behind.
    SecretBytes plain(ciphertext.size());
    bool touched = false;
    auto opened = open_chunks(cipher, ciphertext, plain, key, nonce_b64, tags_b64, chunk_size, touched);
    if (!opened) return fail(opened.error());
    return plain;
}

Result<ChunkedSealing> aead_seal_chunked_in_place(AeadCipher cipher, std::span<std::uint8_t> data,
                                                  std::span<const std::uint8_t> key, std::size_t chunk_size) {
    bool touched = false;
    auto sealed = seal_chunks(cipher, data, data, key, chunk_size, touched);
    // After a failure part-way the buffer mixes ciphertext with plaintext and is of no use, so all
    // of it is wiped. A failure before the first chunk, such as a wrong key length, leaves the
    // data intact.
    if (!sealed && touched) secure_wipe(data);
    return sealed;
}

Status aead_open_chunked_in_place(AeadCipher cipher, std::span<std::uint8_t> data, std::span<const std::uint8_t> key,
                                  std::string_view nonce_b64, std::span<const std::string> tags_b64,
                                  std::size_t chunk_size) {
    bool touched = false;
    auto opened = open_chunks(cipher, data, data, key, nonce_b64, tags_b64, chunk_size, touched);
    // A wrong key therefore costs the caller the ciphertext in this buffer, not just the chunk
    // that failed. To be able to try another password, keep a copy or use aead_decrypt_chunked,
    // which leaves its input alone.
    if (!opened && touched) secure_wipe(data);
    return opened;
}

Result<SecretBytes> aead_decrypt_raw(AeadCipher cipher, std::span<const std::uint8_t> ciphertext,
                                     std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> tag) {
    return detail::open_raw_with_aad(cipher, ciphertext, key, nonce, tag, {});
}

Result<SecretBytes> aead_decrypt_b64(AeadCipher cipher, std::span<const std::uint8_t> ciphertext,
                                     std::span<const std::uint8_t> key, std::string_view nonce_b64,
                                     std::string_view tag_b64) {
    // Checked ahead of the base64 fields so that a bad key length is the error reported when both
    // are wrong.
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    const auto nonce = decode_nonce_b64(nonce_b64);
    if (!nonce) return fail(ErrorKind::Base64Decoding);
    const auto tag = decode_tag_b64(tag_b64);
    if (!tag) return fail(ErrorKind::Base64Decoding);
    auto plain = aead_decrypt_raw(cipher, ciphertext, key, *nonce, *tag);
    // Failed authentication cannot tell a wrong key from altered data; both come back as
    // InvalidPassword.
    if (!plain) return fail(as_password_failure(plain.error()));
    return plain;
}

// ---- known-answer access ---------------------------------------------------

Status detail::seal_with_nonce(AeadCipher cipher, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad,
                               std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                               std::span<std::uint8_t, kTagLength> tag) {
    // The nonce comes from the caller, who must see to it that no key and nonce pair seals two
    // different messages.
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    if (nonce.size() != kNonceLength) return fail(ErrorKind::InvalidNonce);
    if (ciphertext.size() != plaintext.size()) return fail(ErrorKind::EncryptionFailed);
    auto ctx = make_ctx(cipher, key, true);
    if (!ctx || !seal_message(ctx->get(), nonce.data(), aad, plaintext, ciphertext.data(), tag.data())) {
        return fail(ErrorKind::EncryptionFailed);
    }
    return {};
}

Result<SecretBytes> detail::open_raw_with_aad(AeadCipher cipher, std::span<const std::uint8_t> ciphertext,
                                              std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                              std::span<const std::uint8_t> tag, std::span<const std::uint8_t> aad) {
    if (key.size() != 32) return fail(ErrorKind::KeyDerivation);
    if (nonce.size() != kNonceLength) return fail(ErrorKind::InvalidNonce);
    // The tag is the last 16 bytes of ciphertext||tag; with any other tag
    // length that can only be a failed authentication.
    if (tag.size() != kTagLength) return fail(ErrorKind::DecryptContent);
    auto ctx = make_ctx(cipher, key, false);
    if (!ctx) return fail(ErrorKind::DecryptContent);
    // Being SecretBytes, the buffer is wiped when the failure return below drops it, along with
    // any unverified plaintext in it.
    SecretBytes plain(ciphertext.size());
    if (!open_message(ctx->get(), nonce.data(), aad, ciphertext, plain.data(), tag.data())) {
        return fail(ErrorKind::DecryptContent);
    }
    return plain;
}

}  // namespace tavrin
