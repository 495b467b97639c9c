// Every case works on the same 64 MiB buffer; the raw EVP cases are the
// reference for what the cipher itself costs.
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALEN_BENCH=ON
//   cmake --build build-bench --target crypto_bench && build-bench/crypto_bench
// On a busy machine add --benchmark_repetitions=10
// --benchmark_enable_random_interleaving=true and read the medians.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/ciphers.hpp"
#include "crypto/random.hpp"
#include "util/base64.hpp"

namespace {

using tavrin::AeadCipher;
// 64u << 20 is 67,108,864, which fits the int length that the EVP update calls take. The streamed
// cases cut the buffer into slices of exactly kDefaultChunkSize, so the size has to stay a
// multiple of that.
constexpr std::size_t kBufferSize = 64u << 20;

// The static is filled on the first call and handed out by reference afterwards, so the cases read
// the same random bytes and nobody may change them through a cast.
const std::vector<std::uint8_t>& input() {
    static const std::vector<std::uint8_t> buf = [] {
        std::vector<std::uint8_t> b(kBufferSize);
        tavrin::fill_random(b);
        return b;
    }();
    return buf;
}

const std::vector<std::uint8_t>& key() {
    static const std::vector<std::uint8_t> k(32, 0x42);
    return k;
}

// The argument is the cipher's row in the table.
AeadCipher cipher_of(const benchmark::State& state) {
    // at() throws on a row outside the table; the ranges registered at the bottom stay within it.
    return tavrin::kCiphers.at(static_cast<std::size_t>(state.range(0))).cipher;
}

// Takes the cipher from the same table row the library cases name, so a raw case and an API case
// with equal arguments are comparable.
const EVP_CIPHER* evp_of(const benchmark::State& state) {
    return tavrin::cipher_row(cipher_of(state)).implementation();
}

void finish(benchmark::State& state) {
    // Both factors are widened before the product: 100 iterations make 6,710,886,400 bytes, too
    // much for 32 bits. Called after the loop, when the iteration count is final.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
    state.SetLabel(std::string(tavrin::cipher_row(cipher_of(state)).label));
}

// SkipWithError does not leave the benchmark function by itself, so callers return right after it
// and finish is not reached.
void fail(benchmark::State& state, const char* what) { state.SkipWithError(what); }

// Reference: one EVP context, one message over the whole buffer, written to
// a preallocated output.
void RawEvp(benchmark::State& state, bool encrypt) {
    const EVP_CIPHER* c = evp_of(state);
    // The deleter frees the context on the early return through fail as well.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::array<std::uint8_t, 12> iv{};
    std::array<std::uint8_t, 16> tag{};
    std::vector<std::uint8_t> out(kBufferSize), sealed(kBufferSize);
    // One seal before the clock starts gives the open case a ciphertext and a tag that match. It
    // runs for the seal case too, where the ciphertext goes unused.
    EVP_CipherInit_ex(ctx.get(), c, nullptr, key().data(), iv.data(), 1);
    int len = 0;
    EVP_CipherUpdate(ctx.get(), sealed.data(), &len, input().data(), static_cast<int>(kBufferSize));
    EVP_CipherFinal_ex(ctx.get(), nullptr, &len);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
    // Sets the direction and the key once, with no nonce yet, so the loop does not pay for the key
    // setup again.
    EVP_CipherInit_ex(ctx.get(), c, nullptr, key().data(), nullptr, encrypt ? 1 : 0);
    const std::uint8_t* src = encrypt ? input().data() : sealed.data();
    for (auto _ : state) {
        // Null cipher and key and a direction of -1 keep what was set above; the nonce alone
        // starts a new message. It is the same nonce each time, which the open case needs for its
        // stored tag to match.
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data(), -1);
        // The expected tag has to be in place before the final call, because that call compares
        // it.
        if (!encrypt) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
        EVP_CipherUpdate(ctx.get(), out.data(), &len, src, static_cast<int>(kBufferSize));
        // When opening, the result is 1 only if the tag matched, so a wrong decryption ends the
        // case instead of being timed.
        if (EVP_CipherFinal_ex(ctx.get(), out.data() + len, &len) != 1) return fail(state, "raw EVP failed");
        if (encrypt) EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the output as read, so the writes to it cannot be dropped.
        benchmark::ClobberMemory();
    }
    finish(state);
}
void RawEvpSeal(benchmark::State& state) { RawEvp(state, true); }
void RawEvpOpen(benchmark::State& state) { RawEvp(state, false); }

// The whole-buffer API cases time the call up to the moment the caller holds
// its result; releasing the previous result (unmapping, and wiping plaintext)
// happens with the clock stopped. The *Release cases keep it on the clock.
template <class Op>
void timed_calls(benchmark::State& state, bool count_release, Op op) {
    // The result outlives its iteration, so that its release happens at the reset below, where the
    // clock can be stopped or left running.
    std::optional<decltype(op())> result;
    for (auto _ : state) {
        if (!count_release) state.PauseTiming();
        // Comes before the next call, so two results do not exist at once. The first reset finds
        // nothing and the last result goes after the loop: with 10 iterations, the clock sees 9
        // releases when count_release is set.
        result.reset();
        if (!count_release) state.ResumeTiming();
        result.emplace(op());
        if (!result->has_value()) return fail(state, "operation failed");
        benchmark::DoNotOptimize(result->value());
    }
    finish(state);
}

void OnePieceSeal(benchmark::State& state) {
    timed_calls(state, false, [&] { return tavrin::aead_encrypt(cipher_of(state), input(), key()); });
}

void OnePieceOpen(benchmark::State& state) {
    // Sealed once, before the loop, so the clock covers the opening alone.
    auto sealed = tavrin::aead_encrypt(cipher_of(state), input(), key());
    timed_calls(state, false, [&] {
        return tavrin::aead_decrypt_b64(cipher_of(state), sealed->ciphertext, key(), sealed->nonce, sealed->tag);
    });
}

void ChunkedSeal(benchmark::State& state) {
    timed_calls(state, false, [&] {
        return tavrin::aead_encrypt_chunked(cipher_of(state), input(), key(), tavrin::kDefaultChunkSize);
    });
}

// Both open cases share this body and differ only in the clock, so the gap between their times is
// the cost of releasing the plaintext.
void chunked_open(benchmark::State& state, bool count_release) {
    auto sealed = tavrin::aead_encrypt_chunked(cipher_of(state), input(), key(), tavrin::kDefaultChunkSize);
    timed_calls(state, count_release, [&] {
        // The chunk size must equal the one used for sealing, since the tags belong to chunks of
        // that size.
        return tavrin::aead_decrypt_chunked(cipher_of(state), sealed->ciphertext, key(), sealed->nonce, sealed->tags,
                                            tavrin::kDefaultChunkSize);
    });
}
void ChunkedOpen(benchmark::State& state) { chunked_open(state, false); }
void ChunkedOpenRelease(benchmark::State& state) { chunked_open(state, true); }

void ChunkedSealRelease(benchmark::State& state) {
    // Same call as in ChunkedSeal, with the release of the previous result timed.
    timed_calls(state, true, [&] {
        return tavrin::aead_encrypt_chunked(cipher_of(state), input(), key(), tavrin::kDefaultChunkSize);
    });
}

// In place, in a buffer the caller owns (the console tool reads the payload
// whole): no new memory at all.
void InPlaceSeal(benchmark::State& state) {
    // Copied once. From the second iteration on the buffer holds ciphertext and is sealed again,
    // which is fine here because the work depends on the length and not on the content.
    std::vector<std::uint8_t> buf = input();
    for (auto _ : state) {
        auto sealed = tavrin::aead_seal_chunked_in_place(cipher_of(state), buf, key(), tavrin::kDefaultChunkSize);
        if (!sealed) return fail(state, "seal failed");
        benchmark::DoNotOptimize(buf.data());
    }
    finish(state);
}

void InPlaceOpen(benchmark::State& state) {
    auto sealed = tavrin::aead_encrypt_chunked(cipher_of(state), input(), key(), tavrin::kDefaultChunkSize);
    std::vector<std::uint8_t> buf(kBufferSize);
    for (auto _ : state) {
        state.PauseTiming();
        // Opening replaces the ciphertext with plaintext, so it must be put back before each round
        // or the tags would no longer match. The copy is kept off the clock.
        std::copy(sealed->ciphertext.begin(), sealed->ciphertext.end(), buf.begin());
        state.ResumeTiming();
        auto opened = tavrin::aead_open_chunked_in_place(cipher_of(state), buf, key(), sealed->nonce, sealed->tags,
                                                         tavrin::kDefaultChunkSize);
        if (!opened) return fail(state, "open failed");
        benchmark::DoNotOptimize(buf.data());
    }
    finish(state);
}

// Context: raw EVP into a fresh std::vector each time, which is what any
// whole-buffer API pays for new memory on this machine.
void RawEvpSealFreshVector(benchmark::State& state) {
    const EVP_CIPHER* c = evp_of(state);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::array<std::uint8_t, 12> iv{};
    std::array<std::uint8_t, 16> tag{};
    EVP_EncryptInit_ex(ctx.get(), c, nullptr, key().data(), iv.data());
    for (auto _ : state) {
        // The vector is allocated, zero-filled and freed inside the iteration, so that cost is
        // part of the time, unlike in RawEvp.
        std::vector<std::uint8_t> out(kBufferSize);
        int len = 0;
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv.data());
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, input().data(), static_cast<int>(kBufferSize));
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

// The per-chunk API as a streaming caller uses it: chunk by chunk into a
// buffer the caller owns.
void StreamedSeal(benchmark::State& state) {
    std::vector<std::uint8_t> out(kBufferSize);
    // One tag is overwritten by each chunk; the sealed data is thrown away, so none needs keeping.
    std::array<std::uint8_t, 16> tag{};
    for (auto _ : state) {
        // A new sealer per pass, because the chunk index starts again at 0; creating it is timed.
        auto sealer = tavrin::ChunkSealer::create(cipher_of(state), key());
        for (std::size_t off = 0, i = 0; off < kBufferSize; off += tavrin::kDefaultChunkSize, ++i) {
            auto in = std::span(input()).subspan(off, tavrin::kDefaultChunkSize);
            if (!sealer->seal_chunk(static_cast<std::uint32_t>(i), in, std::span(out).subspan(off, in.size()), tag)) {
                return fail(state, "seal failed");
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

void StreamedOpen(benchmark::State& state) {
    auto sealed = tavrin::aead_encrypt_chunked(cipher_of(state), input(), key(), tavrin::kDefaultChunkSize);
    // Decoded before the loop, because open_chunk takes raw 16-byte tags and the base64 work
    // should not be timed.
    std::vector<std::array<std::uint8_t, 16>> tags;
    for (const auto& t : sealed->tags) {
        auto b = tavrin::base64_decode(t);
        std::array<std::uint8_t, 16> a{};
        std::copy(b->begin(), b->end(), a.begin());
        tags.push_back(a);
    }
    auto base = tavrin::base64_decode(sealed->nonce);
    std::vector<std::uint8_t> out(kBufferSize);
    for (auto _ : state) {
        auto opener = tavrin::ChunkOpener::create(cipher_of(state), key(), *base);
        // Offset and index advance together, so chunk i is opened with tags[i] and the tags must
        // stay in chunk order.
        for (std::size_t off = 0, i = 0; off < kBufferSize; off += tavrin::kDefaultChunkSize, ++i) {
            auto in = std::span(sealed->ciphertext).subspan(off, tavrin::kDefaultChunkSize);
            if (!opener->open_chunk(static_cast<std::uint32_t>(i), in, std::span(out).subspan(off, in.size()),
                                    tags[i])) {
                return fail(state, "open failed");
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    finish(state);
}

// DenseRange includes its upper end, hence the minus one: three rows would give arguments 0, 1 and
// 2. Real time is used because the default CPU time covers the main thread alone.
#define CIPHERS \
    ->DenseRange(0, static_cast<int>(tavrin::kCiphers.size()) - 1)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(RawEvpSeal) CIPHERS;
BENCHMARK(RawEvpOpen) CIPHERS;
BENCHMARK(OnePieceSeal) CIPHERS;
BENCHMARK(OnePieceOpen) CIPHERS;
BENCHMARK(ChunkedSeal) CIPHERS;
BENCHMARK(ChunkedOpen) CIPHERS;
BENCHMARK(StreamedSeal) CIPHERS;
BENCHMARK(StreamedOpen) CIPHERS;
BENCHMARK(InPlaceSeal) CIPHERS;
BENCHMARK(InPlaceOpen) CIPHERS;
BENCHMARK(ChunkedSealRelease) CIPHERS;
BENCHMARK(ChunkedOpenRelease) CIPHERS;
BENCHMARK(RawEvpSealFreshVector) CIPHERS;

}  // namespace

BENCHMARK_MAIN();
