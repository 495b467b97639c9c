/*
 * Computes Argon2's block compression, which mixes two 1 KiB blocks into a third, in a portable
 * form and in an AVX2 form that give the same words. Both XOR the two inputs, run the permutation
 * over the eight rows and then the eight columns, and XOR the starting value back in.
 * argon2_fill_function picks a form at run time, and callers use it through the returned pointer.
 * Nothing is kept between calls, so several threads can fill different blocks at once.
 */
#include "crypto/argon2_block.hpp"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavrin::detail {
namespace {

// --- portable ----------------------------------------------------------

inline std::uint64_t rotr(std::uint64_t x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// BLAKE2b's mixing with the multiplication Argon2 adds to each addition.
inline std::uint64_t blamka(std::uint64_t x, std::uint64_t y) {
    // The mask keeps the low 32 bits, so the product fits in 64 bits; the sums wrap modulo 2^64.
    // With x = 2^32 + 3 and y = 2 the low halves give 6, and the result is 2^32 + 3 + 2 + 12 =
    // 2^32 + 17.
    const std::uint64_t lo = 0xffffffffULL;
    return x + y + 2 * ((x & lo) * (y & lo));
}

inline void gb(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d) {
    a = blamka(a, b);
    d = rotr(d ^ a, 32);
    c = blamka(c, d);
    b = rotr(b ^ c, 24);
    a = blamka(a, b);
    d = rotr(d ^ a, 16);
    c = blamka(c, d);
    b = rotr(b ^ c, 63);
}

// The permutation P on sixteen words given by their positions in the block.
inline void permute(std::uint64_t* w, const unsigned (&at)[16]) {
    auto& v0 = w[at[0]];
    auto& v1 = w[at[1]];
    auto& v2 = w[at[2]];
    auto& v3 = w[at[3]];
    auto& v4 = w[at[4]];
    auto& v5 = w[at[5]];
    auto& v6 = w[at[6]];
    auto& v7 = w[at[7]];
    auto& v8 = w[at[8]];
    auto& v9 = w[at[9]];
    auto& v10 = w[at[10]];
    auto& v11 = w[at[11]];
    auto& v12 = w[at[12]];
    auto& v13 = w[at[13]];
    auto& v14 = w[at[14]];
    auto& v15 = w[at[15]];
    // Seen as a 4x4 matrix, these four calls mix the columns and the next four the diagonals; the
    // second group reads what the first wrote, so the groups can't be swapped.
    gb(v0, v4, v8, v12);
    gb(v1, v5, v9, v13);
    gb(v2, v6, v10, v14);
    gb(v3, v7, v11, v15);
    gb(v0, v5, v10, v15);
    gb(v1, v6, v11, v12);
    gb(v2, v7, v8, v13);
    gb(v3, v4, v9, v14);
}

void fill_portable(const Argon2Block& prev, const Argon2Block& ref, Argon2Block& next, bool with_xor) {
    Argon2Block r;
    Argon2Block keep;
    for (std::size_t i = 0; i < Argon2Block::kWords; ++i) r.v[i] = ref.v[i] ^ prev.v[i];
    // The old content of next must be saved here, before the last loop overwrites it. This is also
    // what lets next be the same block as ref.
    for (std::size_t i = 0; i < Argon2Block::kWords; ++i) keep.v[i] = with_xor ? r.v[i] ^ next.v[i] : r.v[i];
    // Rows: eight runs of sixteen consecutive words.
    for (unsigned row = 0; row < 8; ++row) {
        unsigned at[16];
        for (unsigned k = 0; k < 16; ++k) at[k] = 16 * row + k;
        permute(r.v, at);
    }
    // Columns: the word pairs 2i, 2i+1 of every row.
    for (unsigned col = 0; col < 8; ++col) {
        unsigned at[16];
        for (unsigned k = 0; k < 8; ++k) {
            // Column 1 at row 2 gives 16 * 2 + 2 = 34 and then 35.
            at[2 * k] = 16 * k + 2 * col;
            at[2 * k + 1] = 16 * k + 2 * col + 1;
        }
        permute(r.v, at);
    }
    for (std::size_t i = 0; i < Argon2Block::kWords; ++i) next.v[i] = keep.v[i] ^ r.v[i];
}

// --- AVX2 --------------------------------------------------------------
#if defined(__x86_64__)

#define TAVRIN_AVX2 __attribute__((target("avx2")))

TAVRIN_AVX2 inline __m256i blamka4(__m256i x, __m256i y) {
    const __m256i product = _mm256_mul_epu32(x, y);  // low halves only
    // Adding the product twice supplies the factor 2 of the portable blamka.
    return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(product, product));
}

// Swapping the 32-bit halves of each 64-bit lane rotates it by 32.
TAVRIN_AVX2 inline __m256i rotr32(__m256i x) { return _mm256_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }

TAVRIN_AVX2 inline __m256i rotr24(__m256i x) {
    // Result byte 0 takes source byte 3, which is a right rotation by 24 bits. The shuffle works
    // inside each 128-bit half, so the indexes repeat for the upper half.
    const __m256i m = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5, 6, 7, 0, 1, 2, 11,
                                       12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, m);
}

TAVRIN_AVX2 inline __m256i rotr16(__m256i x) {
    const __m256i m = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4, 5, 6, 7, 0, 1, 10,
                                       11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, m);
}

TAVRIN_AVX2 inline __m256i rotr63(__m256i x) {
    // x + x shifts left by one and x >> 63 brings back the bit that fell out: a left rotation by
    // 1, equal to a right one by 63.
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// Four GB mixings side by side, one per 64-bit lane.
TAVRIN_AVX2 inline void gb4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    a = blamka4(a, b);
    d = rotr32(_mm256_xor_si256(d, a));
    c = blamka4(c, d);
    b = rotr24(_mm256_xor_si256(b, c));
    a = blamka4(a, b);
    d = rotr16(_mm256_xor_si256(d, a));
    c = blamka4(c, d);
    b = rotr63(_mm256_xor_si256(b, c));
}

// P on v0..v15 held as a = v0..v3, b = v4..v7, c = v8..v11, d = v12..v15:
// the column step, then the diagonal step on rotated rows.
TAVRIN_AVX2 inline void permute4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    gb4(a, b, c, d);
    // Turn b, c and d by one, two and three lanes, so that lane 0 holds v0, v5, v10, v15 and gb4
    // mixes the diagonals.
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
    gb4(a, b, c, d);
    // Turn the rows back, or the words would be stored in the wrong places.
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

// Word pair i of rows row and row + 1 (a block row is eight 128-bit halves).
TAVRIN_AVX2 inline __m256i join_rows(const __m128i* halves, int row, int i) {
    // The lower row goes into the low half, so joining rows 0 and 1 yields v0..v3 in order;
    // split_rows relies on the same layout.
    return _mm256_set_m128i(_mm_load_si128(halves + 8 * (row + 1) + i), _mm_load_si128(halves + 8 * row + i));
}

TAVRIN_AVX2 inline void split_rows(__m128i* halves, int row, int i, __m256i v) {
    _mm_store_si128(halves + 8 * row + i, _mm256_castsi256_si128(v));
    _mm_store_si128(halves + 8 * (row + 1) + i, _mm256_extracti128_si256(v, 1));
}

TAVRIN_AVX2 void fill_avx2(const Argon2Block& prev, const Argon2Block& ref, Argon2Block& next, bool with_xor) {
    constexpr int kVectors = 32;
    alignas(64) __m256i r[kVectors];
    __m256i keep[kVectors];
    // The aligned loads and stores need addresses divisible by 32, which the alignas(64) of
    // Argon2Block provides.
    const auto* p = reinterpret_cast<const __m256i*>(prev.v);
    const auto* q = reinterpret_cast<const __m256i*>(ref.v);
    auto* n = reinterpret_cast<__m256i*>(next.v);
    for (int i = 0; i < kVectors; ++i) {
        r[i] = _mm256_xor_si256(_mm256_load_si256(p + i), _mm256_load_si256(q + i));
        keep[i] = with_xor ? _mm256_xor_si256(r[i], _mm256_load_si256(n + i)) : r[i];
    }
    // Rows: row k is the four vectors 4k..4k+3.
    for (int k = 0; k < 8; ++k) permute4(r[4 * k], r[4 * k + 1], r[4 * k + 2], r[4 * k + 3]);
    // Columns: column i takes word pair i of rows 0..7, two rows per vector.
    auto* halves = reinterpret_cast<__m128i*>(r);
    for (int i = 0; i < 8; ++i) {
        __m256i a = join_rows(halves, 0, i), b = join_rows(halves, 2, i), c = join_rows(halves, 4, i),
                d = join_rows(halves, 6, i);
        permute4(a, b, c, d);
        split_rows(halves, 0, i, a);
        split_rows(halves, 2, i, b);
        split_rows(halves, 4, i, c);
        split_rows(halves, 6, i, d);
    }
    for (int i = 0; i < kVectors; ++i) _mm256_store_si256(n + i, _mm256_xor_si256(keep[i], r[i]));
}

#endif

}  // namespace

Argon2FillFn argon2_fill_function(Argon2Compression which) {
#if defined(__x86_64__)
    // fill_avx2 is compiled for AVX2 whatever the build flags, so it may run only after this
    // check; elsewhere its instructions would be illegal.
    if (which == Argon2Compression::Fastest && __builtin_cpu_supports("avx2")) return &fill_avx2;
#endif
    (void)which;
    return &fill_portable;
}

}  // namespace tavrin::detail
