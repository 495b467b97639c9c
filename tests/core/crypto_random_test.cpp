/*
 * Exercises the generators for salts, nonces, keys, passwords and UUIDs in three ways. First they
 * run on the default source, checked by size, inequality and letter counts. Then a counting or
 * zero source is swapped in, which makes the results exact. Last, a source reporting failure must
 * end the process. The source is shared by the whole process, so a test that replaces it in this
 * process holds a guard that puts the old one back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "crypto/random.hpp"

namespace {

using tavrin::kPasswordAlphabet;

TEST(RandomMaterial, LengthsAndFreshness) {
    const auto s1 = tavrin::generate_salt(), s2 = tavrin::generate_salt();
    const auto n1 = tavrin::generate_nonce(), n2 = tavrin::generate_nonce();
    const auto k1 = tavrin::generate_content_key(), k2 = tavrin::generate_content_key();
    EXPECT_EQ(s1.size(), 16u);
    EXPECT_EQ(n1.size(), 12u);
    EXPECT_EQ(k1.size(), 32u);
    EXPECT_NE(s1, s2);
    EXPECT_NE(n1, n2);
    EXPECT_NE(k1, k2);
    EXPECT_NE(tavrin::generate_password(), tavrin::generate_password());
    EXPECT_NE(tavrin::generate_uuid_v4(), tavrin::generate_uuid_v4());
}

TEST(Password, LengthAlphabetAndRoughlyEvenUse) {
    std::map<char, int> counts;
    constexpr int kPasswords = 20000;
    for (int i = 0; i < kPasswords; ++i) {
        const auto pw = tavrin::generate_password();
        ASSERT_EQ(pw.size(), 14u);
        for (char c : pw.view()) {
            ASSERT_NE(kPasswordAlphabet.find(c), std::string_view::npos) << c;
            ++counts[c];
        }
    }
    // 4375 expected per character, standard deviation about 65: a 10% band
    // only catches a real bias (a character never drawn, or drawn twice as often).
    const double expected = kPasswords * 14.0 / 64.0;
    // Must come before the loop: a character that was not drawn has no entry in the map, so the
    // loop would pass over it.
    ASSERT_EQ(counts.size(), 64u);
    for (auto [c, n] : counts) {
        EXPECT_GT(n, expected * 0.9) << c;
        EXPECT_LT(n, expected * 1.1) << c;
    }
}

// Deterministic sources through the test seam.
std::uint8_t g_next = 0;
// The counter is one byte and wraps from 255 to 0. It carries on across calls, so the result does
// not depend on how the generator splits its requests.
int counting_source(unsigned char* buf, int num) {
    for (int i = 0; i < num; ++i) buf[i] = g_next++;
    return 1;
}
int zero_source(unsigned char* buf, int num) {
    std::memset(buf, 0, static_cast<std::size_t>(num));
    return 1;
}
int failing_source(unsigned char*, int) { return 0; }

// Installing a source returns the one it replaces; that is kept here and restored even when an
// ASSERT leaves the test early.
struct SourceGuard {
    explicit SourceGuard(tavrin::detail::RandomSource s) : prev(tavrin::detail::set_random_source(s)) {}
    ~SourceGuard() { tavrin::detail::set_random_source(prev); }
    tavrin::detail::RandomSource prev;
};

TEST(Password, EveryByteValueMapsEvenlyOntoTheAlphabet) {
    SourceGuard guard(&counting_source);
    g_next = 0;
    // 128 passwords draw 1792 = 7 * 256 bytes: every byte value exactly 7 times.
    std::map<char, int> counts;
    for (int i = 0; i < 128; ++i) {
        const auto pw = tavrin::generate_password();
        for (char c : pw.view()) ++counts[c];
    }
    ASSERT_EQ(counts.size(), 64u);
    // 256 byte values over 64 characters give 4 values per character, and 7 rounds of 4 make 28.
    for (auto [c, n] : counts) EXPECT_EQ(n, 28) << c;
}

TEST(Password, NoCharacterClassIsRequired) {
    SourceGuard guard(&zero_source);
    // A rule demanding a digit or symbol could not be met from zero bytes, so it would show up
    // here.
    EXPECT_EQ(tavrin::generate_password(), "AAAAAAAAAAAAAA");
}

TEST(Uuid, VersionFourLowercaseHyphenated) {
    // The `4` is the version digit; `[89ab]` are the digits whose top two bits are 10, the
    // variant.
    const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = tavrin::generate_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    SourceGuard guard(&zero_source);
    EXPECT_EQ(tavrin::generate_uuid_v4(), "00000000-0000-4000-8000-000000000000");
}

TEST(RandomMaterialDeathTest, FailingSourceStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // These lambdas need no guard: EXPECT_DEATH runs them in a child process, so the failing
    // source does not reach later tests.
    auto salt = [] {
        tavrin::detail::set_random_source(&failing_source);
        (void)tavrin::generate_salt();
    };
    auto key = [] {
        tavrin::detail::set_random_source(&failing_source);
        (void)tavrin::generate_content_key();
    };
    auto password = [] {
        tavrin::detail::set_random_source(&failing_source);
        (void)tavrin::generate_password();
    };
    EXPECT_DEATH(salt(), "random generator failed");
    EXPECT_DEATH(key(), "random generator failed");
    EXPECT_DEATH(password(), "random generator failed");
}

}  // namespace
