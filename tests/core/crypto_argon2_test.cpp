#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crypto/argon2id.hpp"
#include "crypto/blake2b.hpp"
#include "crypto_test_util.hpp"

namespace {

using crypto_test::bytes_of;
using crypto_test::hex;
using tavrin::detail::Argon2Compression;
using tavrin::detail::Argon2idInputs;

// Expected digests from Python's hashlib.blake2b. The lengths cross the
// 128-byte block edge and the digest sizes Argon2 asks for.
TEST(Blake2b, MatchesAnIndependentImplementation) {
    struct Case {
        std::size_t out_len;
        std::string data;
        const char* expected;
    };
    std::string counting;
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 256; ++i) counting.push_back(static_cast<char>(i));
    }
    const Case cases[] = {
        {64, "",
         "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
         "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
        {64, "abc",
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
         "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
        {1, "abc", "6b"},
        {32, std::string(128, 'x'), "164ffb7089bae6f5a62fb0795e751dc9e88eac92e1a5b2fafe93a25abf2d9c3b"},
        {33, std::string(129, 'y'), "e0b92cf731759232a98fd617ac044de973c23feef1afb2816b2ea9ec1023d39b11"},
        {48, counting,
         "e1d0217210780a483384fa5e2010460d212d60d510143e821a0b63537beb0e2d5b8f65817b4e06edae97b8ba954f016d"},
    };
    for (const auto& c : cases) {
        const auto data = bytes_of(c.data);
        // Whole, and fed in uneven pieces.
        for (std::size_t piece : {data.size() + 1, std::size_t{1}, std::size_t{127}}) {
            tavrin::detail::Blake2b h(c.out_len);
            for (std::size_t at = 0; at < data.size(); at += piece) {
                h.update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
            }
            std::vector<std::uint8_t> out(c.out_len);
            h.final(out.data());
            EXPECT_EQ(hex(out), c.expected) << c.out_len << " bytes of " << data.size() << " in pieces of " << piece;
        }
    }
}

Argon2idInputs inputs(const std::vector<std::uint8_t>& password, const std::vector<std::uint8_t>& salt,
                      std::uint32_t memory_kib, std::uint32_t passes, std::uint32_t lanes, std::size_t tag_length) {
    return {password, salt, {}, {}, memory_kib, passes, lanes, tag_length};
}

std::string sha256_hex(const tavrin::SecretBytes& bytes) {
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(bytes.data(), bytes.size(), digest.data());
    return hex(digest);
}

// Both block codes must give the same tags; on a processor without AVX2
// both runs take the portable code.
const Argon2Compression kBoth[] = {Argon2Compression::Fastest, Argon2Compression::Portable};

// The test vector of RFC 9106, with a secret and associated data.
TEST(Argon2id, PublishedVector) {
    const std::vector<std::uint8_t> password(32, 0x01), salt(16, 0x02), secret(8, 0x03), ad(12, 0x04);
    auto in = inputs(password, salt, 32, 3, 4, 32);
    in.secret = secret;
    in.associated_data = ad;
    for (auto how : kBoth) {
        auto tag = tavrin::detail::argon2id(in, how);
        ASSERT_TRUE(tag.has_value());
        EXPECT_EQ(hex(*tag), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
    }
}

// Expected tags from python3-argon2 (hash_secret_raw). The costs cover one
// lane and many, memory that is no multiple of four lanes, one pass and
// several, and tags of every H' shape: short, 64, over 64, 1024 bytes.
TEST(Argon2id, MatchesAnIndependentImplementation) {
    struct Case {
        std::string password;
        std::string salt;
        std::uint32_t memory_kib, passes, lanes;
        std::size_t tag_length;
        const char* expected;  // the tag, or the SHA-256 of a long one
    };
    const Case cases[] = {
        {"pw", "0123456789abcdef", 8, 1, 1, 32, "2d27fc7564b6ac383fe503cb888b442eab1aa34a89b65f02d859e617a0dda66b"},
        {"pw", "saltsalt", 16, 2, 2, 16, "7d62b31c3a4bfdcfce86afde9518d3e0"},
        {"password", "somesaltvalue!", 100, 3, 3, 64,
         "c93baddb3ed08b1485756bf3b37c9643d7d040c9f17172d6a13038e0c481dde0"
         "6d0acccf22dd553662b95bf1411f1c946973762594cfda66da74de695d114504"},
        {"", "12345678", 33, 1, 4, 100,
         "4303bb1e58e2a5be70cba54db7df88151f7aac51ffeb63e78b3bb7b4b63f8893ea1a74af03954e28511117db4115d15d14a7ee11"
         "51624a2ac2818254ab26d85a2686e433c6d37dbb07637cc88c1edef45f7a9de78f9137ef4f04b2581010354d7ca4815a"},
        {std::string(200, 'x'), "saltysaltsaltsalt", 4096, 1, 2, 32,
         "68287c80844d9a3dbcadc1884f9901795d4f5e078535b0ca1676a5c508b98437"},
        {"pw", "0123456789abcdef", 256, 5, 1, 1024, "e249130dfc16d2b3d03f6bf5e1caaaa1140437d30cce55602731a84c110f1e12"},
        {"long", "saltsalt", 64, 2, 8, 4, "2c747c81"},
    };
    for (const auto& c : cases) {
        const auto password = bytes_of(c.password), salt = bytes_of(c.salt);
        for (auto how : kBoth) {
            auto tag =
                tavrin::detail::argon2id(inputs(password, salt, c.memory_kib, c.passes, c.lanes, c.tag_length), how);
            ASSERT_TRUE(tag.has_value()) << c.memory_kib << "/" << c.passes << "/" << c.lanes;
            ASSERT_EQ(tag->size(), c.tag_length);
            EXPECT_EQ(c.tag_length == 1024 ? sha256_hex(*tag) : hex(*tag), c.expected)
                << "m=" << c.memory_kib << " t=" << c.passes << " p=" << c.lanes
                << (how == Argon2Compression::Portable ? " portable" : " fastest");
        }
    }
}

// Restricts the calling thread to its first allowed CPU until it goes.
class OnOneCpu {
public:
    OnOneCpu() {
        CPU_ZERO(&before_);
        if (sched_getaffinity(0, sizeof before_, &before_) != 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCpu() {
        if (pinned_) sched_setaffinity(0, sizeof before_, &before_);
    }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;
    bool pinned() const { return pinned_; }
    int cpus_before() const { return CPU_COUNT(&before_); }

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

// On one CPU the lanes are filled in turn, with the same tags; with more
// CPUs each lane has a thread of its own, as many as the CPUs allow.
TEST(Argon2id, OneCpuFillsTheLanesInTurnWithTheSameTags) {
    const auto password = bytes_of("pw"), salt = bytes_of("saltsalt");
    const auto spread = tavrin::detail::argon2_threads(8);
    {
        OnOneCpu one;
        ASSERT_TRUE(one.pinned());
        EXPECT_EQ(tavrin::detail::argon2_threads(1), 1u);
        EXPECT_EQ(tavrin::detail::argon2_threads(2), 1u);
        EXPECT_EQ(tavrin::detail::argon2_threads(8), 1u);
        const auto lone = tavrin::detail::argon2id(inputs(password, salt, 16, 2, 2, 16));
        ASSERT_TRUE(lone.has_value());
        EXPECT_EQ(hex(*lone), "7d62b31c3a4bfdcfce86afde9518d3e0");
        const auto eight = tavrin::detail::argon2id(inputs(bytes_of("long"), salt, 64, 2, 8, 4));
        ASSERT_TRUE(eight.has_value());
        EXPECT_EQ(hex(*eight), "2c747c81");
        if (one.cpus_before() >= 2) {
            EXPECT_EQ(spread, std::min(8u, static_cast<std::uint32_t>(one.cpus_before())));
        }
    }
    EXPECT_EQ(tavrin::detail::argon2_threads(8), spread);
}

TEST(Argon2id, CostsOutsideTheAlgorithmsRangesAreRefused) {
    const auto password = bytes_of("pw"), salt = bytes_of("0123456789abcdef"), short_salt = bytes_of("1234567");
    const Argon2idInputs refused[] = {
        inputs(password, salt, 1, 1, 2, 32),         // far under the minimum
        inputs(password, salt, 15, 1, 2, 32),        // under 8 blocks per lane
        inputs(password, salt, 64, 0, 1, 32),        // no pass
        inputs(password, salt, 64, 1, 0, 32),        // no lane
        inputs(password, salt, 64, 1, 1, 3),         // tag under 4 bytes
        inputs(password, short_salt, 64, 1, 1, 32),  // salt under 8 bytes
    };
    for (const auto& in : refused) {
        auto tag = tavrin::detail::argon2id(in);
        ASSERT_FALSE(tag.has_value()) << in.memory_kib << "/" << in.passes << "/" << in.lanes << "/" << in.tag_length;
        EXPECT_EQ(tag.error(), tavrin::ErrorKind::KeyDerivation);
    }
}

// The system's libargon2, opened at run time so that the crypto tests never
// link it; argon2id_hash_raw has had this form since the library's first
// release.
class SystemArgon2 {
public:
    using HashRaw = int (*)(std::uint32_t, std::uint32_t, std::uint32_t, const void*, std::size_t, const void*,
                            std::size_t, void*, std::size_t);
    SystemArgon2() : handle_(dlopen("libargon2.so.1", RTLD_NOW | RTLD_LOCAL)) {
        if (handle_) hash_raw_ = reinterpret_cast<HashRaw>(dlsym(handle_, "argon2id_hash_raw"));
    }
    ~SystemArgon2() {
        if (handle_) dlclose(handle_);
    }
    SystemArgon2(const SystemArgon2&) = delete;
    SystemArgon2& operator=(const SystemArgon2&) = delete;
    HashRaw hash_raw() const { return hash_raw_; }

private:
    void* handle_;
    HashRaw hash_raw_ = nullptr;
};

// Random costs, lanes, password, salt and tag lengths against the system
// library, through every block code this processor runs. Seeded, so a failure
// names the case to run again; bounded in time rather than in cases, so a
// slow or instrumented build still ends soon.
TEST(Argon2id, AgreesWithTheSystemLibraryOverRandomInputs) {
    const SystemArgon2 system;
    ASSERT_NE(system.hash_raw(), nullptr) << "libargon2.so.1 (Debian's libargon2-1) is needed";
    const std::uint32_t seed = ::testing::UnitTest::GetInstance()->random_seed() ^ 0x5eed1234u;
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(rng);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int cases = 0;
    while (cases < 12 || (std::chrono::steady_clock::now() < deadline && cases < 400)) {
        const std::uint32_t lanes = pick(1, 4);
        // Often the smallest memory a lane count allows, or one block short of a multiple of four lanes.
        const std::uint32_t memory_kib = pick(0, 3) == 0 ? 8 * lanes : pick(8 * lanes, 1536);
        const std::uint32_t passes = pick(1, 4);
        std::vector<std::uint8_t> password(pick(0, 3) == 0 ? 0 : pick(1, 160)), salt(pick(8, 64));
        for (auto& b : password) b = static_cast<std::uint8_t>(pick(0, 255));
        for (auto& b : salt) b = static_cast<std::uint8_t>(pick(0, 255));
        // Short tags, the 64-byte edge of H' and long ones.
        const std::size_t tag_length = std::array<std::size_t, 6>{4, 16, 32, 64, 65, 0}[pick(0, 5)];
        const std::size_t length = tag_length != 0 ? tag_length : pick(66, 512);

        std::vector<std::uint8_t> expected(length);
        ASSERT_EQ(system.hash_raw()(passes, memory_kib, lanes, password.data(), password.size(), salt.data(),
                                    salt.size(), expected.data(), expected.size()),
                  0);
        // Every fourth case on one CPU, where the lanes are filled in turn.
        std::optional<OnOneCpu> one;
        if (cases % 4 == 3) one.emplace();
        for (auto how : kBoth) {
            auto tag = tavrin::detail::argon2id(inputs(password, salt, memory_kib, passes, lanes, length), how);
            ASSERT_TRUE(tag.has_value());
            ASSERT_EQ(hex(*tag), hex(expected))
                << "seed " << seed << " case " << cases << ": m=" << memory_kib << " t=" << passes << " p=" << lanes
                << " password " << password.size() << " salt " << salt.size() << " tag " << length
                << (how == Argon2Compression::Portable ? " portable" : " fastest") << (one ? " one CPU" : "");
        }
        ++cases;
    }
}

}  // namespace
