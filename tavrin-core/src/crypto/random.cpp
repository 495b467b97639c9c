#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tavrin {
namespace {

[[noreturn]] void random_source_failed() {
    // Handing out a zero or predictable key, salt or nonce would be silent and
    // permanent damage; stopping is the only safe answer.
    std::fputs("tavrin: the system random generator failed; stopping\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

namespace detail {
RandomSource g_random_source = &RAND_bytes;

RandomSource set_random_source(RandomSource source) noexcept {
    RandomSource previous = g_random_source;
    g_random_source = source != nullptr ? source : &RAND_bytes;
    return previous;
}
}  // namespace detail

void fill_random(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
        if (detail::g_random_source(out.data(), static_cast<int>(n)) != 1) random_source_failed();
        out = out.subspan(n);
    }
}

std::uint32_t random_u32() {
    std::array<std::uint8_t, 4> b{};
    fill_random(b);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::vector<std::uint8_t> generate_salt() {
    std::vector<std::uint8_t> out(16);
    fill_random(out);
    return out;
}

std::vector<std::uint8_t> generate_nonce() {
    std::vector<std::uint8_t> out(12);
    fill_random(out);
    return out;
}

SecretBytes generate_content_key() {
    SecretBytes out(32);
    fill_random(out);
    return out;
}

SecretString generate_password() {
    static_assert(kPasswordAlphabet.size() == 64, "a byte's low six bits must index the alphabet evenly");
    std::array<std::uint8_t, kPasswordLength> draws{};
    fill_random(draws);
    SecretString password;
    password.str().reserve(kPasswordLength);
    // 256 is a multiple of 64, so the low six bits of a uniform byte are a
    // uniform index: no rejection needed.
    for (std::uint8_t d : draws) password.str().push_back(kPasswordAlphabet[d & 63u]);
    secure_wipe(draws);
    return password;
}

std::string generate_uuid_v4() {
    std::array<std::uint8_t, 16> b{};
    fill_random(b);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0fu) | 0x40u);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3fu) | 0x80u);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0fu]);
    }
    return out;
}

}  // namespace tavrin
