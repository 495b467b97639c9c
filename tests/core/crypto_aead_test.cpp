/*
 * Tests authenticated encryption with AES-GCM and ChaCha20-Poly1305 in its one-piece, chunked,
 * streaming and in-place forms. Published vectors fix the primitives first; the Sealing suite then
 * runs the same tests for each row of kSuites, starting with content sealed by another library.
 * Chunked forms share one layout: a random base nonce, a nonce per chunk made by writing the chunk
 * index over its last four bytes, and one tag per chunk, so output of one form opens in another.
 * Failure tables start from valid input and change it case by case, which pins both the error and
 * the order in which checks are made. The last tests tie the suite to the cipher table and to the
 * ids used in documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "crypto/aead.hpp"
#include "crypto/ciphers.hpp"
#include "crypto_test_util.hpp"
#include "util/base64.hpp"

namespace {

using crypto_test::bytes_of;
using crypto_test::hex;
using crypto_test::unhex;
using tavrin::AeadCipher;
using tavrin::ErrorKind;
using Bytes = std::vector<std::uint8_t>;

std::string b64(std::span<const std::uint8_t> b) { return tavrin::base64_encode(b); }
// Dereferences without a check, so it is only for text known to be valid base64.
Bytes unb64(std::string_view t) { return *tavrin::base64_decode(t); }
// Copies a byte range into a plain vector, so results can be compared whatever container the
// opener returned.
template <class Range>
Bytes plain_of(const Range& r) {
    return Bytes(r.begin(), r.end());
}

// Published vectors go through the internal entry points that accept a
// chosen nonce and associated data; documents use neither.
TEST(AeadKnownAnswer, ChaCha20Poly1305Rfc8439Section282) {
    const Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes nonce = unhex("070000004041424344454647");
    const Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const Bytes pt = bytes_of(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.");
    const char* ct_hex =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a"
        "9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de5"
        "76d26586cec64b6116";
    const Bytes tag = unhex("1ae10b594f09e26a7e902ecbd0600691");

    // The caller provides the output, exactly as long as the plaintext; the tag is written
    // separately.
    Bytes ct(pt.size());
    std::array<std::uint8_t, 16> got_tag{};
    ASSERT_TRUE(tavrin::detail::seal_with_nonce(AeadCipher::ChaCha20Poly1305, key, nonce, aad, pt, ct, got_tag));
    EXPECT_EQ(hex(ct), ct_hex);
    EXPECT_EQ(hex(got_tag), hex(tag));

    auto opened = tavrin::detail::open_raw_with_aad(AeadCipher::ChaCha20Poly1305, ct, key, nonce, tag, aad);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(plain_of(*opened), pt);
    // The same message without its associated data must not open.
    auto no_aad = tavrin::aead_decrypt_raw(AeadCipher::ChaCha20Poly1305, ct, key, nonce, tag);
    ASSERT_FALSE(no_aad.has_value());
    EXPECT_EQ(no_aad.error(), ErrorKind::DecryptContent);
}

// GCM test cases 13, 15 and 16 of the NIST-published GCM definition
// (256-bit key, 96-bit IV).
TEST(AeadKnownAnswer, AesGcmNistVectors) {
    const Bytes key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const Bytes iv = unhex("cafebabefacedbaddecaf888");
    // The first 60 bytes shared by two cases. Case 15 adds 4 bytes and ends on a full 16-byte
    // block (64), while case 16 stops at 60 and leaves a partial block of 12. Associated data
    // affects only the tag, so both also share the ciphertext prefix c60.
    const std::string p60 =
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5"
        "aa0de657ba637b39";
    const std::string c60 =
        "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
        "93ba7a0abcc9f662";
    struct Case {
        const char* name;
        Bytes key, iv, aad, pt;
        std::string ct, tag;
    };
    const Case cases[] = {
        {"tc13 empty", Bytes(32, 0), Bytes(12, 0), {}, {}, "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"tc15", key, iv, {}, unhex(p60 + "1aafd255"), c60 + "898015ad", "b094dac5d93471bdec1a502270e3cc6c"},
        {"tc16 aad", key, iv, unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), unhex(p60), c60,
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes ct(c.pt.size());
        std::array<std::uint8_t, 16> tag{};
        ASSERT_TRUE(tavrin::detail::seal_with_nonce(AeadCipher::AesGcm, c.key, c.iv, c.aad, c.pt, ct, tag));
        EXPECT_EQ(hex(ct), c.ct);
        EXPECT_EQ(hex(tag), c.tag);
        // Opened with the tag just computed, which the line above has already matched to the
        // published one.
        auto opened = tavrin::detail::open_raw_with_aad(AeadCipher::AesGcm, ct, c.key, c.iv, tag, c.aad);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(plain_of(*opened), c.pt);
        if (c.aad.empty()) {
            // Without associated data the public openers take the vector as it stands.
            auto raw = tavrin::aead_decrypt_raw(AeadCipher::AesGcm, ct, c.key, c.iv, tag);
            ASSERT_TRUE(raw.has_value());
            EXPECT_EQ(plain_of(*raw), c.pt);
            auto text = tavrin::aead_decrypt_b64(AeadCipher::AesGcm, ct, c.key, b64(c.iv), b64(tag));
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(plain_of(*text), c.pt);
        }
    }
}

// The index replaces the last four bytes and is not added to them: with index 0 the ending
// a8a9aaab becomes 00000000. The first eight bytes stay as they were, and a base of exactly four
// bytes is overwritten completely.
TEST(ChunkNonce, LastFourBytesAreTheBigEndianIndex) {
    const Bytes base = unhex("a0a1a2a3a4a5a6a7a8a9aaab");
    struct Case {
        Bytes base;
        std::uint32_t index;
        const char* expected;
    };
    const Case cases[] = {
        {base, 0, "a0a1a2a3a4a5a6a700000000"},
        {base, 1, "a0a1a2a3a4a5a6a700000001"},
        {base, 256, "a0a1a2a3a4a5a6a700000100"},
        {base, 0xfffffffe, "a0a1a2a3a4a5a6a7fffffffe"},
        {unhex("a0a1a2a3"), 0x01020304, "01020304"},
        // Shorter than four bytes: written from the start, the rest skipped.
        {unhex("a0a1a2"), 0x01020304, "010203"},
        {{}, 7, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(tavrin::derive_chunk_nonce(c.base, c.index)), c.expected) << c.index;
}

TEST(ChunkCount, CeilingWithoutEmptyChunks) {
    EXPECT_EQ(tavrin::chunk_count(0, 16), 0u);
    EXPECT_EQ(tavrin::chunk_count(1, 16), 1u);
    EXPECT_EQ(tavrin::chunk_count(32, 16), 2u);
    EXPECT_EQ(tavrin::chunk_count(33, 16), 3u);
    // Guards against overflow: the usual (length + size - 1) / size would wrap here and give 0.
    EXPECT_EQ(tavrin::chunk_count(SIZE_MAX, SIZE_MAX), 1u);
    // A chunk size of zero gives no chunks instead of a division by zero, so callers have to
    // refuse it themselves.
    EXPECT_EQ(tavrin::chunk_count(5, 0), 0u);
}

// ---- both ciphers ----------------------------------------------------------

using Span = std::span<const std::uint8_t>;

// One cipher with its vectors. The member functions bind the cipher, so each test body is written
// once and runs unchanged for either.
struct Suite {
    const char* name;
    AeadCipher cipher;
    // Sealed by python3-cryptography: key 00..1f, nonce a0..ab,
    // "The quick brown fox", in one piece and in chunks of 4.
    const char* one_ct;
    const char* one_tag;
    const char* chunked_ct;
    // The 19 bytes in chunks of 4 make five chunks, the last of 3 bytes.
    std::array<const char*, 5> chunk_tags;

    auto encrypt(Span pt, Span key) const { return tavrin::aead_encrypt(cipher, pt, key); }
    auto encrypt_chunked(Span pt, Span key, std::size_t chunk_size) const {
        return tavrin::aead_encrypt_chunked(cipher, pt, key, chunk_size);
    }
    auto decrypt_b64(Span ct, Span key, std::string_view nonce, std::string_view tag) const {
        return tavrin::aead_decrypt_b64(cipher, ct, key, nonce, tag);
    }
    auto decrypt_chunked(Span ct, Span key, std::string_view nonce, std::span<const std::string> tags,
                         std::size_t chunk_size) const {
        return tavrin::aead_decrypt_chunked(cipher, ct, key, nonce, tags, chunk_size);
    }
    auto decrypt_raw(Span ct, Span key, Span nonce, Span tag) const {
        return tavrin::aead_decrypt_raw(cipher, ct, key, nonce, tag);
    }
};

// Within a row the two ciphertexts differ from the first byte on, although key and base nonce are
// the same: the one-piece form uses the nonce as it stands, while chunk 0 uses a0..a7 followed by
// four zero bytes.
const Suite kSuites[] = {
    {"AesGcm",
     AeadCipher::AesGcm,
     "b270190d34be6bdc0945e5a1680daefe16c321",
     "zue3uebdA1F5+SCNjW/haQ==",
     "aa318b8842f63e47bdb0c7f36265ce9e18c640",
     {"e6toRnni7lWWc0rqfaxF2Q==", "NpIXVz2WHc1Dcpj2NVMltQ==", "/rtETn+2Ar36pumGQkeyBQ==", "CC/iqXV4Wk8FMBAbk1jCBQ==",
      "AN8EV2mQRPd8VNMzId6MLA=="}},
    {"ChaCha20Poly1305",
     AeadCipher::ChaCha20Poly1305,
     "58c31d7f3c93abcecb2f9166938d93dbfb31ab",
     "gyl4CIFvjw6ZJ8G2NULOVQ==",
     "4e5383a997b31a0b8918e49e6abe364069c210",
     {"itMNj5mdvETuaccfmO3l8g==", "S82oElljklps+B/CbimSzQ==", "NWgJ3Ymc/wFa4GS6i/JoAQ==", "Qo2C4z5OhqrX5JYCMwk4uA==",
      "qwp9UvVC9ZdQT50Rt9EHkw=="}},
};

// Key, text and nonce are the inputs the kSuites vectors were sealed with, so changing one of them
// here makes OpensIndependentlySealedContent fail.
class Sealing : public ::testing::TestWithParam<Suite> {
protected:
    Bytes key_ = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    Bytes fox_ = bytes_of("The quick brown fox");
    const std::string base_nonce_b64_ = b64(unhex("a0a1a2a3a4a5a6a7a8a9aaab"));
};

// Deterministic filler: 7, 138, 13 and so on. Because 131 is odd, all 256 byte values occur before
// the sequence repeats, so neighbouring bytes and short chunks differ from each other.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return b;
}

TEST_P(Sealing, OpensIndependentlySealedContent) {
    const auto& s = GetParam();
    auto one = s.decrypt_b64(unhex(s.one_ct), key_, base_nonce_b64_, s.one_tag);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(plain_of(*one), fox_);

    const std::vector<std::string> tags(s.chunk_tags.begin(), s.chunk_tags.end());
    auto chunked = s.decrypt_chunked(unhex(s.chunked_ct), key_, base_nonce_b64_, tags, 4);
    ASSERT_TRUE(chunked.has_value());
    EXPECT_EQ(plain_of(*chunked), fox_);

    // Streaming: chunk i through the raw opener, nonce derived from the base.
    const Bytes ct = unhex(s.chunked_ct), base = unb64(base_nonce_b64_);
    Bytes streamed;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // The last chunk is shorter: for i = 4 the offset is 16 and min(4, 19 - 16) gives 3 bytes.
        const std::size_t off = i * 4, len = std::min<std::size_t>(4, ct.size() - off);
        auto part = s.decrypt_raw(std::span(ct).subspan(off, len), key_,
                                  tavrin::derive_chunk_nonce(base, static_cast<std::uint32_t>(i)), unb64(tags[i]));
        ASSERT_TRUE(part.has_value()) << i;
        streamed.insert(streamed.end(), part->begin(), part->end());
    }
    EXPECT_EQ(streamed, fox_);
}

TEST_P(Sealing, OnePieceRoundTripAndFreshNonces) {
    const auto& s = GetParam();
    // The lengths cover empty input and both sides of the 16-byte block border.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 1000u}) {
        const Bytes pt = pattern(n);
        auto a = s.encrypt(pt, key_);
        auto b = s.encrypt(pt, key_);
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_EQ(a->ciphertext.size(), n);
        EXPECT_EQ(unb64(a->nonce).size(), 12u);
        // Sixteen tag bytes encode to 24 base64 characters, padding included.
        EXPECT_EQ(a->tag.size(), 24u);
        EXPECT_EQ(unb64(a->tag).size(), 16u);
        EXPECT_NE(a->nonce, b->nonce);
        // Must hold for empty plaintext too, since the tag depends on the nonce even when there is
        // nothing to encrypt.
        EXPECT_NE(a->tag, b->tag);
        // Two empty ciphertexts are equal by nature, so the comparison only makes sense from one
        // byte up.
        if (n > 0) {
            EXPECT_NE(a->ciphertext, b->ciphertext);
        }
        auto back = s.decrypt_b64(a->ciphertext, key_, a->nonce, a->tag);
        ASSERT_TRUE(back.has_value()) << n;
        EXPECT_EQ(plain_of(*back), pt);
    }
}

// Lengths just below, at and just above a multiple of the chunk size. An exact multiple must not
// produce an extra empty chunk, and empty input gives no tags at all but still a base nonce.
TEST_P(Sealing, ChunkBoundaries) {
    const auto& s = GetParam();
    constexpr std::size_t S = 16;
    struct Case {
        std::size_t length, chunks;
    };
    for (auto [length, chunks] :
         {Case{0, 0}, Case{1, 1}, Case{S - 1, 1}, Case{S, 1}, Case{S + 1, 2}, Case{2 * S, 2}, Case{2 * S + 1, 3}}) {
        SCOPED_TRACE(length);
        const Bytes pt = pattern(length);
        auto out = s.encrypt_chunked(pt, key_, S);
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(out->ciphertext.size(), length);
        EXPECT_EQ(out->tags.size(), chunks);
        EXPECT_EQ(unb64(out->nonce).size(), 12u);
        auto back = s.decrypt_chunked(out->ciphertext, key_, out->nonce, out->tags, S);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(plain_of(*back), pt);
        if (chunks > 0) {
            // The last chunk is the remainder: it opens alone under its own index.
            const std::size_t last = chunks - 1, off = last * S;
            // For 33 bytes, last is 2 and off is 32, so a single byte is opened with index 2 in
            // its nonce.
            auto tail = s.decrypt_raw(std::span(out->ciphertext).subspan(off), key_,
                                      tavrin::derive_chunk_nonce(unb64(out->nonce), static_cast<std::uint32_t>(last)),
                                      unb64(out->tags[last]));
            ASSERT_TRUE(tail.has_value());
            EXPECT_EQ(tail->size(), length - off);
        }
    }
    // Same plaintext twice: fresh base nonce, so nothing repeats.
    auto a = s.encrypt_chunked(pattern(40), key_, S), b = s.encrypt_chunked(pattern(40), key_, S);
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_NE(a->ciphertext, b->ciphertext);
    EXPECT_NE(a->tags, b->tags);
}

// Production chunk size, with buffers big enough for the huge-page path.
TEST_P(Sealing, MegabyteChunks) {
    const auto& s = GetParam();
    // One byte past five full chunks, so a sixth chunk holding a single byte is needed.
    const Bytes pt = pattern(5 * tavrin::kDefaultChunkSize + 1);
    auto out = s.encrypt_chunked(pt, key_, tavrin::kDefaultChunkSize);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->tags.size(), 6u);
    auto back = s.decrypt_chunked(out->ciphertext, key_, out->nonce, out->tags, tavrin::kDefaultChunkSize);
    ASSERT_TRUE(back.has_value());
    // The four-iterator form of std::equal compares lengths as well, and works on the buffers in
    // place without a copy.
    EXPECT_TRUE(std::equal(back->begin(), back->end(), pt.begin(), pt.end()));
    auto one = s.encrypt(pt, key_);
    ASSERT_TRUE(one.has_value());
    auto one_back = s.decrypt_b64(one->ciphertext, key_, one->nonce, one->tag);
    ASSERT_TRUE(one_back.has_value());
    EXPECT_TRUE(std::equal(one_back->begin(), one_back->end(), pt.begin(), pt.end()));
}

// Both sealers take a key of exactly 32 bytes. A wrong key length and a chunk size of zero give
// different errors.
TEST_P(Sealing, SealerRefusals) {
    const auto& s = GetParam();
    for (std::size_t len : {0u, 16u, 31u, 33u}) {
        const Bytes key(len, 1);
        auto one = s.encrypt(fox_, key);
        auto chunked = s.encrypt_chunked(fox_, key, 4);
        ASSERT_FALSE(one.has_value() || chunked.has_value()) << len;
        EXPECT_EQ(one.error(), ErrorKind::KeyDerivation);
        EXPECT_EQ(chunked.error(), ErrorKind::KeyDerivation);
    }
    // Chunk size zero is refused even for empty plaintext, where no chunk would have to be cut.
    for (const Bytes& pt : {fox_, Bytes{}}) {
        auto zero = s.encrypt_chunked(pt, key_, 0);
        ASSERT_FALSE(zero.has_value());
        EXPECT_EQ(zero.error(), ErrorKind::EncryptionFailed);
    }
}

// Non-canonical base64: the character before "==" moved one step along the
// alphabet, so unused low bits become non-zero.
std::string dirty_low_bits(std::string t) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Finds the last character before the padding, so the text must contain at least one "=".
    const std::size_t at = t.find('=') - 1;
    // A 16-byte tag fills 22 characters, which carry 132 bits for 128 bits of data. The last
    // character therefore has four unused bits and is A, Q, g or w in canonical form; the next
    // letter, such as B after A, stands for the same bytes and must still be refused.
    t[at] = kAlphabet[(kAlphabet.find(t[at]) + 1) % 64];
    return t;
}

// An owned copy of the opener's arguments, which a table row can alter freely.
struct OnePieceArgs {
    Bytes ct, key;
    std::string nonce, tag;
};

// The checks run in a fixed order: key length first, then the nonce and tag texts, then
// authentication. A text that decodes to the wrong length gives Base64Decoding just like malformed
// text, and a failed tag check is reported as InvalidPassword.
TEST_P(Sealing, OnePieceOpenerFailures) {
    const auto& s = GetParam();
    auto sealed = s.encrypt(fox_, key_);
    ASSERT_TRUE(sealed.has_value());
    const OnePieceArgs valid{plain_of(sealed->ciphertext), key_, sealed->nonce, sealed->tag};
    struct Case {
        const char* what;
        std::function<void(OnePieceArgs&)> change;
        ErrorKind expected;
    };
    // Canonical form matters in several rows. Twelve nonce bytes encode to 16 characters without
    // padding, so an added "=" is wrong, and cutting a tag to 22 characters removes the "==" it
    // must have.
    const Case cases[] = {
        {"key of 31 bytes", [](auto& a) { a.key.pop_back(); }, ErrorKind::KeyDerivation},
        {"key of 33 bytes, before any base64", [](auto& a) { a.key.push_back(0), a.nonce = "!", a.tag = "!"; },
         ErrorKind::KeyDerivation},
        {"nonce with a padding character added", [](auto& a) { a.nonce += "="; }, ErrorKind::Base64Decoding},
        {"nonce of 11 bytes", [](auto& a) { a.nonce = b64(Bytes(11, 3)); }, ErrorKind::Base64Decoding},
        {"nonce of 13 bytes", [](auto& a) { a.nonce = b64(Bytes(13, 3)); }, ErrorKind::Base64Decoding},
        {"nonce with white space", [](auto& a) { a.nonce.insert(8, " "); }, ErrorKind::Base64Decoding},
        {"bad nonce and bad tag", [](auto& a) { a.nonce = "*", a.tag = "*"; }, ErrorKind::Base64Decoding},
        {"tag of 15 bytes", [](auto& a) { a.tag = b64(Bytes(15, 4)); }, ErrorKind::Base64Decoding},
        {"tag of 17 bytes", [](auto& a) { a.tag = b64(Bytes(17, 4)); }, ErrorKind::Base64Decoding},
        {"tag with non-zero unused bits", [](auto& a) { a.tag = dirty_low_bits(a.tag); }, ErrorKind::Base64Decoding},
        {"tag without padding", [](auto& a) { a.tag.resize(22); }, ErrorKind::Base64Decoding},
        {"wrong key", [](auto& a) { a.key[0] ^= 1; }, ErrorKind::InvalidPassword},
        {"altered ciphertext", [](auto& a) { a.ct.back() ^= 0x80; }, ErrorKind::InvalidPassword},
        {"shortened ciphertext", [](auto& a) { a.ct.pop_back(); }, ErrorKind::InvalidPassword},
        {"altered tag", [](auto& a) { a.tag = b64(Bytes(16, 0)); }, ErrorKind::InvalidPassword},
        {"another valid nonce", [](auto& a) { a.nonce = b64(Bytes(12, 9)); }, ErrorKind::InvalidPassword},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so changes do not add up.
        OnePieceArgs a = valid;
        c.change(a);
        auto r = s.decrypt_b64(a.ct, a.key, a.nonce, a.tag);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what;
    }
}

// The chunk size of 4 matches the sealing call in the next test; the in-place test passes its own.
struct ChunkedArgs {
    Bytes ct, key;
    std::string nonce;
    std::vector<std::string> tags;
    std::size_t chunk = 4;
};

// Checks on the whole come first: key length, base nonce, chunk size, then the number of tags
// against the number of chunks. After that the chunks are taken in order, and each tag is decoded
// only when its chunk's turn comes. Rows with two defects pin this order by naming the error that
// must win.
TEST_P(Sealing, ChunkedOpenerFailures) {
    const auto& s = GetParam();
    auto sealed = s.encrypt_chunked(fox_, key_, 4);  // 5 chunks, the last 3 bytes
    ASSERT_TRUE(sealed.has_value());
    const ChunkedArgs valid{plain_of(sealed->ciphertext), key_, sealed->nonce, sealed->tags};
    // Exchanges the first two chunks of 4 bytes. Even with their tags moved along they must not
    // open, because each chunk's position is part of its nonce.
    auto swap_chunks = [](Bytes& ct) { std::swap_ranges(ct.begin(), ct.begin() + 4, ct.begin() + 4); };
    struct Case {
        const char* what;
        std::function<void(ChunkedArgs&)> change;
        ErrorKind expected;
    };
    // Whether the tag count catches a change depends on the arithmetic. Cutting 19 bytes to 18
    // still gives five chunks, so only the last tag fails. Chunk size 5 gives four chunks for five
    // tags, which is refused before anything is decrypted.
    const Case cases[] = {
        {"key of 33 bytes, before any base64", [](auto& a) { a.key.push_back(0), a.nonce = "!"; },
         ErrorKind::KeyDerivation},
        {"base nonce not base64", [](auto& a) { a.nonce = "not base64!!"; }, ErrorKind::Base64Decoding},
        {"base nonce of 16 bytes", [](auto& a) { a.nonce = b64(Bytes(16, 1)); }, ErrorKind::Base64Decoding},
        {"bad nonce before chunk size 0", [](auto& a) { a.nonce = "*", a.chunk = 0; }, ErrorKind::Base64Decoding},
        {"chunk size 0", [](auto& a) { a.chunk = 0; }, ErrorKind::InvalidEncryptedFileFormat},
        {"one tag missing", [](auto& a) { a.tags.pop_back(); }, ErrorKind::InvalidEncryptedFileFormat},
        {"one tag too many", [](auto& a) { a.tags.push_back(a.tags[0]); }, ErrorKind::InvalidEncryptedFileFormat},
        {"count checked before tag texts", [](auto& a) { a.tags.assign(4, "*"); },
         ErrorKind::InvalidEncryptedFileFormat},
        {"last chunk cut short", [](auto& a) { a.ct.resize(18); }, ErrorKind::InvalidPassword},
        {"another chunk size", [](auto& a) { a.chunk = 5; }, ErrorKind::InvalidEncryptedFileFormat},
        {"empty ciphertext with a tag", [](auto& a) { a.ct.clear(), a.tags.resize(1); },
         ErrorKind::InvalidEncryptedFileFormat},
        {"tag 2 not base64", [](auto& a) { a.tags[2] = "%%%%"; }, ErrorKind::Base64Decoding},
        {"tag 4 of 15 bytes", [](auto& a) { a.tags[4] = b64(Bytes(15, 0)); }, ErrorKind::Base64Decoding},
        {"tag 1 with non-zero unused bits", [](auto& a) { a.tags[1] = dirty_low_bits(a.tags[1]); },
         ErrorKind::Base64Decoding},
        {"chunk 0 fails before tag 1 is read", [](auto& a) { a.ct[0] ^= 1, a.tags[1] = "*"; },
         ErrorKind::InvalidPassword},
        {"wrong key", [](auto& a) { a.key[31] ^= 1; }, ErrorKind::InvalidPassword},
        {"chunks 0 and 1 swapped", [&](auto& a) { swap_chunks(a.ct); }, ErrorKind::InvalidPassword},
        {"chunks and tags 0 and 1 swapped", [&](auto& a) { swap_chunks(a.ct), std::swap(a.tags[0], a.tags[1]); },
         ErrorKind::InvalidPassword},
        {"tags 0 and 1 swapped", [](auto& a) { std::swap(a.tags[0], a.tags[1]); }, ErrorKind::InvalidPassword},
        {"altered last tag", [](auto& a) { a.tags[4] = b64(Bytes(16, 0)); }, ErrorKind::InvalidPassword},
        {"altered last byte", [](auto& a) { a.ct.back() ^= 1; }, ErrorKind::InvalidPassword},
        {"first byte of the base nonce altered",
         [](auto& a) {
             // The first eight bytes of the base go into each chunk nonce unchanged, so this
             // breaks chunk 0 already.
             auto n = unb64(a.nonce);
             n[0] ^= 1;
             a.nonce = b64(n);
         },
         ErrorKind::InvalidPassword},
    };
    for (const auto& c : cases) {
        ChunkedArgs a = valid;
        c.change(a);
        auto r = s.decrypt_chunked(a.ct, a.key, a.nonce, a.tags, a.chunk);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what;
    }

    // Bytes 8 to 11 of the base nonce take no part in any chunk nonce.
    auto n = unb64(valid.nonce);
    n[11] ^= 0xff;
    auto r = s.decrypt_chunked(valid.ct, valid.key, b64(n), valid.tags, 4);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(plain_of(*r), fox_);

    // No bytes and no tags is a consistent pair and opens to nothing; key and base nonce are still
    // valid here.
    auto empty = s.decrypt_chunked({}, key_, valid.nonce, {}, 4);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// Takes decoded bytes, so its errors differ from those of the base64 openers: a nonce of the wrong
// length is InvalidNonce, and a wrong, missing or badly sized tag is DecryptContent. The key
// length is again checked first.
TEST_P(Sealing, RawOpenerFailures) {
    const auto& s = GetParam();
    auto sealed = s.encrypt(fox_, key_);
    ASSERT_TRUE(sealed.has_value());
    const Bytes ct = plain_of(sealed->ciphertext), nonce = unb64(sealed->nonce), tag = unb64(sealed->tag);
    struct Case {
        const char* what;
        Bytes ct, key, nonce, tag;
        ErrorKind expected;
    };
    // Variants that each differ from the sealed values in one place, so a refusal can be traced to
    // that difference.
    Bytes long_key = key_, flipped_key = key_, flipped_ct = ct, tag15(tag.begin(), tag.end() - 1), tag17 = tag;
    long_key.push_back(0);
    flipped_key[5] ^= 1;
    flipped_ct[3] ^= 1;
    tag17.push_back(0);
    const Case cases[] = {
        {"key of 31 bytes", ct, Bytes(31, 1), nonce, tag, ErrorKind::KeyDerivation},
        {"key of 33 bytes, before the nonce", ct, long_key, Bytes(3, 0), tag, ErrorKind::KeyDerivation},
        {"nonce of 11 bytes", ct, key_, Bytes(nonce.begin(), nonce.end() - 1), tag, ErrorKind::InvalidNonce},
        {"nonce of 16 bytes", ct, key_, Bytes(16, 0), tag, ErrorKind::InvalidNonce},
        {"tag of 15 bytes", ct, key_, nonce, tag15, ErrorKind::DecryptContent},
        {"tag of 17 bytes", ct, key_, nonce, tag17, ErrorKind::DecryptContent},
        {"no tag", ct, key_, nonce, {}, ErrorKind::DecryptContent},
        {"wrong key", ct, flipped_key, nonce, tag, ErrorKind::DecryptContent},
        {"altered ciphertext", flipped_ct, key_, nonce, tag, ErrorKind::DecryptContent},
    };
    for (const auto& c : cases) {
        auto r = s.decrypt_raw(c.ct, c.key, c.nonce, c.tag);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what;
    }
}

// Both ciphers take 32-byte keys, 12-byte nonces and 16-byte tags, so the sealed parts pass the
// format checks and only authentication can tell the ciphers apart.
TEST_P(Sealing, OtherCipherDoesNotOpen) {
    const auto& s = GetParam();
    auto sealed = s.encrypt(fox_, key_);
    for (const Suite& other : kSuites) {
        if (other.cipher == s.cipher) continue;
        auto r = other.decrypt_b64(sealed->ciphertext, key_, sealed->nonce, sealed->tag);
        ASSERT_FALSE(r.has_value()) << other.name;
        EXPECT_EQ(r.error(), ErrorKind::InvalidPassword) << other.name;
    }
}

// ChunkSealer and ChunkOpener handle one chunk per call, and the test checks them against the
// whole-buffer functions. The sealer makes its own base nonce, which has to be handed on with the
// tags for the content to be opened.
TEST_P(Sealing, StreamingChunksMatchTheWholeBufferLayout) {
    const auto& s = GetParam();
    constexpr std::size_t S = 64;
    // Gives 202 bytes: three full chunks of 64 and a last one of 10.
    const Bytes pt = pattern(3 * S + 10);
    auto sealer = tavrin::ChunkSealer::create(s.cipher, key_);
    ASSERT_TRUE(sealer.has_value());
    Bytes buf = pt;  // sealed in place
    std::vector<std::string> tags;
    std::array<std::uint8_t, 16> tag{};
    for (std::size_t i = 0; i * S < buf.size(); ++i) {
        auto part = std::span(buf).subspan(i * S, std::min(S, buf.size() - i * S));
        // Input and output are the same span, so each chunk's plaintext is overwritten by its
        // ciphertext. The index has to go up by one from zero with each call.
        ASSERT_TRUE(sealer->seal_chunk(static_cast<std::uint32_t>(i), part, part, tag));
        tags.push_back(b64(tag));
    }
    EXPECT_NE(buf, pt);
    auto whole = s.decrypt_chunked(buf, key_, sealer->base_nonce_b64(), tags, S);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(plain_of(*whole), pt);

    // And back chunk by chunk, again in place.
    auto opener = tavrin::ChunkOpener::create(s.cipher, key_, sealer->base_nonce());
    ASSERT_TRUE(opener.has_value());
    Bytes round = buf;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        auto part = std::span(round).subspan(i * S, std::min(S, round.size() - i * S));
        ASSERT_TRUE(opener->open_chunk(static_cast<std::uint32_t>(i), part, part, unb64(tags[i])));
    }
    EXPECT_EQ(round, pt);

    // A chunk opened under the wrong index fails and leaves no unchecked
    // plaintext in the output buffer.
    Bytes out(S, 0xee);
    // Chunk 0 with its own tag, but opened as index 1: the nonce differs, so the tag check fails.
    auto wrong = opener->open_chunk(1, std::span(buf).first(S), out, unb64(tags[0]));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error(), ErrorKind::DecryptContent);
    // The buffer was filled with 0xee beforehand, so zeros show that it was cleared on failure and
    // not merely left alone.
    EXPECT_EQ(out, Bytes(S, 0));

    Bytes small(S - 1);
    // An output one byte shorter than the chunk is refused, with the same error as a failed tag
    // check.
    EXPECT_EQ(opener->open_chunk(0, std::span(buf).first(S), small, unb64(tags[0])).error(), ErrorKind::DecryptContent);
    // Four chunks are sealed, so 4 is the index the sealer expects next. Using it below means that
    // only the short output can be the cause of the refusal.
    const std::uint32_t next = static_cast<std::uint32_t>(tags.size());
    EXPECT_EQ(sealer->seal_chunk(next, pt, small, tag).error(), ErrorKind::EncryptionFailed);
    // Out of order or again: the nonce of that index may already be spent.
    Bytes scratch(S);
    EXPECT_EQ(sealer->seal_chunk(0, std::span(pt).first(S), scratch, tag).error(), ErrorKind::EncryptionFailed);
    // Skipping ahead is refused as well as going back.
    EXPECT_EQ(sealer->seal_chunk(next + 1, std::span(pt).first(S), scratch, tag).error(), ErrorKind::EncryptionFailed);
    // The refused calls did not use up the index: it is still accepted after them.
    EXPECT_TRUE(sealer->seal_chunk(next, std::span(pt).first(S), scratch, tag).has_value());
    // Bad lengths are caught when the object is created, before a chunk is passed in.
    EXPECT_EQ(tavrin::ChunkSealer::create(s.cipher, Bytes(31)).error(), ErrorKind::KeyDerivation);
    EXPECT_EQ(tavrin::ChunkOpener::create(s.cipher, Bytes(33), Bytes(12)).error(), ErrorKind::KeyDerivation);
    EXPECT_EQ(tavrin::ChunkOpener::create(s.cipher, key_, Bytes(11)).error(), ErrorKind::InvalidNonce);
}

// The in-place functions must produce and accept the same layout as the copying ones, which is
// checked by crossing them: sealed in place and opened by copy, then the reverse.
TEST_P(Sealing, InPlaceSharesTheChunkedLayoutAndErrors) {
    const auto& s = GetParam();
    constexpr std::size_t S = 16;
    const Bytes pt = pattern(2 * S + 1);

    Bytes buf = pt;
    auto sealed = tavrin::aead_seal_chunked_in_place(s.cipher, buf, key_, S);
    ASSERT_TRUE(sealed.has_value());
    // The 33 bytes in chunks of 16 need three tags.
    EXPECT_EQ(sealed->tags.size(), 3u);
    auto whole = s.decrypt_chunked(buf, key_, sealed->nonce, sealed->tags, S);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(plain_of(*whole), pt);

    auto out = s.encrypt_chunked(pt, key_, S);
    const Bytes ct = plain_of(out->ciphertext);
    Bytes work = ct;
    ASSERT_TRUE(tavrin::aead_open_chunked_in_place(s.cipher, work, key_, out->nonce, out->tags, S));
    EXPECT_EQ(work, pt);

    struct Case {
        const char* what;
        std::function<void(ChunkedArgs&)> change;
        ErrorKind expected;
        bool wiped;  // refused before any chunk: the buffer stays as it was
    };
    // What happens to the buffer depends on how far opening got. A bad tag 0 stops before any
    // chunk is opened and leaves the ciphertext as it was. A bad tag 2 is found after chunks 0 and
    // 1 have become plaintext, so the whole buffer is zeroed, not only those two chunks.
    const Case cases[] = {
        {"key of 31 bytes", [](auto& a) { a.key.pop_back(); }, ErrorKind::KeyDerivation, false},
        {"base nonce not base64", [](auto& a) { a.nonce = "?"; }, ErrorKind::Base64Decoding, false},
        {"one tag missing", [](auto& a) { a.tags.pop_back(); }, ErrorKind::InvalidEncryptedFileFormat, false},
        {"tag 0 not base64", [](auto& a) { a.tags[0] = "?"; }, ErrorKind::Base64Decoding, false},
        {"last chunk altered", [](auto& a) { a.ct.back() ^= 1; }, ErrorKind::InvalidPassword, true},
        {"tag 2 not base64", [](auto& a) { a.tags[2] = "?"; }, ErrorKind::Base64Decoding, true},
    };
    for (const auto& c : cases) {
        ChunkedArgs a{ct, key_, out->nonce, out->tags, S};
        c.change(a);
        // Taken after the change, because the row itself may have altered the ciphertext.
        const Bytes before = a.ct;
        auto r = tavrin::aead_open_chunked_in_place(s.cipher, a.ct, a.key, a.nonce, a.tags, a.chunk);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.expected) << c.what;
        EXPECT_EQ(a.ct, c.wiped ? Bytes(before.size(), 0) : before) << c.what;
    }

    // A refused sealing call must leave the caller's plaintext untouched, since the buffer is the
    // only copy it was given.
    Bytes keep = pt;
    EXPECT_EQ(tavrin::aead_seal_chunked_in_place(s.cipher, keep, Bytes(33), S).error(), ErrorKind::KeyDerivation);
    EXPECT_EQ(tavrin::aead_seal_chunked_in_place(s.cipher, keep, key_, 0).error(), ErrorKind::EncryptionFailed);
    EXPECT_EQ(keep, pt);
}

// Each cipher documents may name is run through the suite above, in the
// table's order, with vectors sealed elsewhere.
TEST(CipherTable, EveryCipherHasItsSuite) {
    // Must stop the test on a mismatch, because the loop uses one table's size to index the other.
    ASSERT_EQ(std::size(kSuites), tavrin::kCiphers.size());
    for (std::size_t i = 0; i < tavrin::kCiphers.size(); ++i) EXPECT_EQ(kSuites[i].cipher, tavrin::kCiphers[i].cipher);
}

// Every row runs in the linked OpenSSL. A library context holding only the
// base provider runs none, although the built-in cipher objects still exist:
// availability is what the library can run, not what it names.
TEST(CipherTable, AvailabilityIsWhatTheLibraryRuns) {
    for (const auto& row : tavrin::kCiphers) EXPECT_TRUE(tavrin::cipher_available(row.cipher)) << row.id;
    // Declared before the provider so that it is destroyed after it: the provider has to be
    // unloaded while its context still exists.
    std::unique_ptr<OSSL_LIB_CTX, decltype(&OSSL_LIB_CTX_free)> bare(OSSL_LIB_CTX_new(), &OSSL_LIB_CTX_free);
    ASSERT_TRUE(bare);
    std::unique_ptr<OSSL_PROVIDER, decltype(&OSSL_PROVIDER_unload)> base(OSSL_PROVIDER_load(bare.get(), "base"),
                                                                         &OSSL_PROVIDER_unload);
    ASSERT_TRUE(base);
    for (const auto& row : tavrin::kCiphers) {
        EXPECT_NE(row.implementation(), nullptr) << row.id;
        EXPECT_FALSE(tavrin::detail::cipher_in_library(bare.get(), row.cipher)) << row.id;
        // A null context means OpenSSL's default library context, where both ciphers can be run.
        EXPECT_TRUE(tavrin::detail::cipher_in_library(nullptr, row.cipher)) << row.id;
    }
}

// Documents name their cipher by these ids and by nothing else.
TEST(CipherTable, DocumentIds) {
    EXPECT_EQ(tavrin::cipher_id(AeadCipher::AesGcm), "AES-GCM_AAD_256");
    EXPECT_EQ(tavrin::cipher_id(AeadCipher::ChaCha20Poly1305), "CHACHA20-POLY1305");
    // Looking up a row's id must lead back to the same row, so no two rows can share an id.
    for (const auto& row : tavrin::kCiphers) EXPECT_EQ(tavrin::cipher_named(row.id), row.cipher) << row.id;
    // The match is exact: another letter case, a shortened id or a trailing space finds nothing.
    for (const char* other : {"chacha20-poly1305", "AES-GCM", "AES-GCM_AAD_256 ", "", "AES-GCM-256"})
        EXPECT_FALSE(tavrin::cipher_named(other)) << other;
}

// The row's name becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores. That is why the suites are not named by their document ids, which contain hyphens.
INSTANTIATE_TEST_SUITE_P(BothCiphers, Sealing, ::testing::ValuesIn(kSuites),
                         [](const ::testing::TestParamInfo<Suite>& p) { return std::string(p.param.name); });

}  // namespace
