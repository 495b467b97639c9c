#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::detail {

// Unkeyed BLAKE2b with any output length from 1 to 64 bytes. OpenSSL 3.0
// offers only the 64-byte digest, and Argon2 needs the others too.
class Blake2b {
public:
    static constexpr std::size_t kMaxOutput = 64;

    explicit Blake2b(std::size_t out_len);
    ~Blake2b();
    Blake2b(const Blake2b&) = delete;
    Blake2b& operator=(const Blake2b&) = delete;

    void update(std::span<const std::uint8_t> data);
    // Writes out_len bytes; the object is spent afterwards.
    void final(std::uint8_t* out);

private:
    void compress(const std::uint8_t* block, bool last);

    std::array<std::uint64_t, 8> h_{};
    std::array<std::uint8_t, 128> buf_{};
    std::size_t buf_len_ = 0;
    std::uint64_t t0_ = 0;
    std::uint64_t t1_ = 0;
    std::size_t out_len_;
};

}  // namespace tavrin::detail
