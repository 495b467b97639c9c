/*
 * Computes an unkeyed BLAKE2b digest piece by piece: the constructor seeds the state, update
 * collects input in a 128-byte buffer and folds full blocks into the state, and final folds in the
 * last block and writes the digest. The buffer, its fill level and the byte counter in t0_ and t1_
 * carry over between calls, so input may be split at any point without changing the result. Every
 * update must come before final, which pads the buffer and marks its block as the last.
 */
#include "crypto/blake2b.hpp"

#include <algorithm>
#include <cstring>

#include "util/secure_buffer.hpp"

namespace tavrin::detail {
namespace {

constexpr std::array<std::uint64_t, 8> kIv = {
    0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
    0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL,
};

constexpr std::uint8_t kSigma[12][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
};

constexpr std::uint64_t rotr(std::uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

// out_len must be 1 to 64, as final copies that many bytes from a 64-byte array. It also enters
// the hash: a 32-byte digest starts from h_[0] ^ 0x01010020 and is not a prefix of the 64-byte
// one.
Blake2b::Blake2b(std::size_t out_len) : h_(kIv), out_len_(out_len) {
    // Parameter block: digest length, no key, fan-out 1, depth 1.
    h_[0] ^= 0x01010000ULL ^ static_cast<std::uint64_t>(out_len);
}

Blake2b::~Blake2b() {
    secure_wipe(h_.data(), sizeof h_);
    secure_wipe(buf_.data(), sizeof buf_);
}

void Blake2b::compress(const std::uint8_t* block, bool last) {
    std::uint64_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load_le64(block + 8 * i);
    std::uint64_t v[16];
    for (int i = 0; i < 8; ++i) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    // The counter must already include this block's bytes, so callers advance t0_ and t1_ first.
    v[12] ^= t0_;
    v[13] ^= t1_;
    if (last) v[14] = ~v[14];
    auto g = [&](const std::uint8_t* s, int i, int a, int b, int c, int d) {
        v[a] = v[a] + v[b] + m[s[2 * i]];
        v[d] = rotr(v[d] ^ v[a], 32);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 24);
        v[a] = v[a] + v[b] + m[s[2 * i + 1]];
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 63);
    };
    for (const auto& s : kSigma) {
        g(s, 0, 0, 4, 8, 12);
        g(s, 1, 1, 5, 9, 13);
        g(s, 2, 2, 6, 10, 14);
        g(s, 3, 3, 7, 11, 15);
        g(s, 4, 0, 5, 10, 15);
        g(s, 5, 1, 6, 11, 12);
        g(s, 6, 2, 7, 8, 13);
        g(s, 7, 3, 4, 9, 14);
    }
    for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
    secure_wipe(m, sizeof m);
    secure_wipe(v, sizeof v);
}

void Blake2b::update(std::span<const std::uint8_t> data) {
    const std::uint8_t* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // A full buffer is compressed only once more input follows: the last
        // block must be compressed with the final flag.
        if (buf_len_ == buf_.size()) {
            t0_ += buf_.size();
            // After a wrap-around t0_ is smaller than the amount just added; that is the carry
            // into t1_.
            if (t0_ < buf_.size()) ++t1_;
            compress(buf_.data(), false);
            buf_len_ = 0;
        }
        // Given 300 bytes at once, blocks are compressed at counters 128 and 256, and 44 bytes
        // wait for final.
        std::size_t take = std::min(left, buf_.size() - buf_len_);
        std::memcpy(buf_.data() + buf_len_, p, take);
        buf_len_ += take;
        p += take;
        left -= take;
    }
}

void Blake2b::final(std::uint8_t* out) {
    t0_ += buf_len_;
    if (t0_ < buf_len_) ++t1_;
    // The tail may still hold bytes of an earlier block, so it is zeroed; the counter covers real
    // input only. Empty input compresses one zero block at counter 0.
    std::memset(buf_.data() + buf_len_, 0, buf_.size() - buf_len_);
    compress(buf_.data(), true);
    std::uint8_t full[kMaxOutput];
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 8; ++b) full[8 * i + b] = static_cast<std::uint8_t>(h_[i] >> (8 * b));
    }
    std::memcpy(out, full, out_len_);
    secure_wipe(full, sizeof full);
}

}  // namespace tavrin::detail
