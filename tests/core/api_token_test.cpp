// The session token: its expiry claim, its state, and its entry in the real
// Secret Service of the test session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <limits>

#include "../service/fake_service.hpp"
#include "api/session_token.hpp"
#include "util/base64.hpp"

using namespace tavrin;
using namespace tavrin::api;
using corvalen_test::make_jwt;

namespace {

std::string b64url(std::string_view text) {
    std::string s = base64_encode(text);
    for (auto& c : s) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}

}  // namespace

TEST(DecodeJwtExp, Claims) {
    struct Case {
        std::string token;
        std::optional<std::int64_t> exp;
        const char* what;
    };
    // "???" and ">>>" on a three-byte boundary encode as "Pz8_" and "Pj4-".
    const std::string urlsafe_payload = R"({"exp":1700000000,"n":"a???>>>"})";
    std::string urlsafe = b64url(urlsafe_payload);
    while (urlsafe.back() == '=') urlsafe.pop_back();
    ASSERT_NE(urlsafe.find_first_of("-_"), std::string::npos);

    const Case cases[] = {
        {make_jwt(R"({"exp":1700000000})"), 1700000000, "three parts"},
        {"h." + b64url(R"({"exp":1700000000})"), 1700000000, "two parts, padded"},
        {"h." + urlsafe, 1700000000, "url-safe, unpadded"},
        {"h." + urlsafe + ".s.extra.parts", 1700000000, "parts after the second ignored"},
        {make_jwt(R"({"exp":-5})"), -5, "negative"},
        {make_jwt(R"({"exp":9223372036854775807})"), INT64_MAX, "largest"},
        {make_jwt(R"({"exp":1,"exp":2})"), 2, "last repeat counts"},
        {make_jwt(R"( {"exp":7} )"), 7, "whitespace around"},
        {"abc", std::nullopt, "no dot"},
        {"a..b", std::nullopt, "empty payload"},
        {"h.A", std::nullopt, "length 1 mod 4"},
        {"h.e30.s", std::nullopt, "{} without exp"},
        {"h.!!!!", std::nullopt, "outside the alphabet"},
        {make_jwt(R"({"exp":"1700000000"})"), std::nullopt, "digits in a string"},
        {make_jwt(R"({"exp":1.9e9})"), std::nullopt, "exponent"},
        {make_jwt(R"({"exp":1700000000.0})"), std::nullopt, "fraction"},
        {make_jwt(R"({"exp":9223372036854775808})"), std::nullopt, "beyond i64"},
        {make_jwt(R"({"exp":null})"), std::nullopt, "null"},
        {make_jwt(R"([1700000000])"), std::nullopt, "not an object"},
        {make_jwt(R"({"exp":1} x)"), std::nullopt, "text after the value"},
        {make_jwt(std::string("{\"exp\":1}\0{x", 12)), std::nullopt, "NUL after the value"},
        {make_jwt("\xEF\xBB\xBF{\"exp\":1}"), std::nullopt, "byte-order mark"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_jwt_exp(c.token), c.exp) << c.what;

    // Non-zero unused bits in the last character make the payload invalid.
    std::string canonical = b64url(R"({"exp":12})");  // 10 bytes: ends in "=="
    ASSERT_TRUE(canonical.ends_with("=="));
    std::string tail = canonical.substr(0, canonical.find('='));
    ASSERT_EQ(decode_jwt_exp("h." + tail), 12);
    tail.back() = static_cast<char>(tail.back() + 1);
    EXPECT_EQ(decode_jwt_exp("h." + tail), std::nullopt);
}

TEST(TokenState, FromExpiryAndNow) {
    const std::int64_t now = 1'700'000'000;
    struct Case {
        std::optional<std::string> token;
        TokenState::Kind kind;
        const char* name;
    };
    const Case cases[] = {
        {std::nullopt, TokenState::Kind::Missing, "missing"},
        {"abc", TokenState::Kind::Invalid, "invalid"},
        {corvalen_test::jwt_expiring_at(now), TokenState::Kind::Expired, "expired"},
        {corvalen_test::jwt_expiring_at(now - 1), TokenState::Kind::Expired, "expired"},
        {corvalen_test::jwt_expiring_at(-5), TokenState::Kind::Expired, "expired"},
        {corvalen_test::jwt_expiring_at(now + 1), TokenState::Kind::Valid, "valid"},
        // Unexpired, but no request could carry it.
        {corvalen_test::jwt_expiring_at(now + 60) + "\r\nX-Injected: 1", TokenState::Kind::Invalid, "invalid"},
        {corvalen_test::jwt_expiring_at(now + 60) + std::string("\0x", 2), TokenState::Kind::Invalid, "invalid"},
        {corvalen_test::jwt_expiring_at(now + 60) + std::string(kMaxSessionTokenBytes, 'a'), TokenState::Kind::Invalid,
         "invalid"},
    };
    for (const auto& c : cases) {
        auto s = evaluate_token_state(c.token, now);
        EXPECT_EQ(s.kind(), c.kind) << c.token.value_or("(none)");
        EXPECT_EQ(s.name(), c.name);
        EXPECT_EQ(s.token(), c.kind == TokenState::Kind::Valid ? *c.token : "");
    }
}

TEST(TokenSecondsLeft, SaturatesAtTheLimits) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::string token;
        std::int64_t now;
        std::optional<std::int64_t> left;
    };
    const Case cases[] = {
        {corvalen_test::jwt_expiring_at(1'700'003'600), 1'700'000'000, 3600},
        {corvalen_test::jwt_expiring_at(1'700'000'000), 1'700'000'000, 0},
        {corvalen_test::jwt_expiring_at(-5), 10, -15},
        {corvalen_test::jwt_expiring_at(kMin), 1, kMin},
        {corvalen_test::jwt_expiring_at(kMax), 0, kMax},
        {"no-dot", 0, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(token_seconds_left(c.token, c.now), c.left) << c.token;
}

class StoredToken : public ::testing::Test {
protected:
    void SetUp() override {
        service_ = "org.corvalen.dovez.test-token-" + std::to_string(getpid());
        set_token_service_name(service_);
        ASSERT_TRUE(delete_session_token());
    }
    void TearDown() override { (void)delete_session_token(); }
    std::string service_;
};

TEST_F(StoredToken, DefaultEntryNameIsOurs) {
    EXPECT_EQ(kTokenService, "org.corvalen.dovez");
    EXPECT_EQ(kTokenAccount, "jwt_token");
}

TEST_F(StoredToken, RoundTripAndStates) {
    EXPECT_EQ(get_token_state(), TokenState::Kind::Missing);
    EXPECT_FALSE(get_token_seconds_left());
    EXPECT_FALSE(load_session_token());

    const auto now = *unix_now();
    const std::string token = corvalen_test::jwt_expiring_at(now + 100);
    ASSERT_TRUE(save_session_token(token));
    EXPECT_EQ(load_session_token(), token);
    auto state = get_token_state();
    EXPECT_EQ(state, TokenState::Kind::Valid);
    EXPECT_EQ(state.token(), token);
    auto left = get_token_seconds_left();
    ASSERT_TRUE(left);
    EXPECT_GE(*left, 98);
    EXPECT_LE(*left, 100);

    // Another program reads the same entry: it outlives this process.
    std::string cmd = "secret-tool lookup service " + service_ + " account jwt_token";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[4096] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    EXPECT_EQ(std::string(buf, n), token);

    // Saving replaces; an expired token stays stored and reads as such.
    const std::string old = corvalen_test::jwt_expiring_at(now - 10);
    ASSERT_TRUE(save_session_token(old));
    EXPECT_EQ(get_token_state(), TokenState::Kind::Expired);
    left = get_token_seconds_left();
    ASSERT_TRUE(left);
    EXPECT_LE(*left, -10);

    ASSERT_TRUE(save_session_token("not-a-jwt"));
    EXPECT_EQ(get_token_state(), TokenState::Kind::Invalid);
    EXPECT_FALSE(get_token_seconds_left());

    ASSERT_TRUE(clear_session_token());
    EXPECT_EQ(get_token_state(), TokenState::Kind::Missing);
    EXPECT_TRUE(clear_session_token());  // nothing stored: still success
}

TEST_F(StoredToken, TokenSeededByAnotherProgramIsRead) {
    const std::string token = corvalen_test::jwt_expiring_at(*unix_now() + 3600);
    std::string cmd =
        "printf %s '" + token + "' | secret-tool store --label=t service " + service_ + " account jwt_token";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(load_session_token(), token);
    EXPECT_EQ(get_token_state(), TokenState::Kind::Valid);
}

// Without a reachable Secret Service nothing is stored, and neither saving nor
// deleting claims to have worked (a sign-out that leaves the token behind must
// not report success); both say there is no keyring, not an I/O error. Runs
// in a fresh process pointed at no session bus.
TEST(StoredTokenWithoutStore, FailuresAreReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvalen-test-bus", 1);
            set_token_service_name("org.corvalen.dovez.test-nostore");
            auto saved = save_session_token("h.e30.s");
            auto deleted = delete_session_token();
            bool ok = !saved && saved.error() == ErrorKind::KeyringUnavailable && !deleted &&
                      deleted.error() == ErrorKind::KeyringUnavailable && !load_session_token() &&
                      get_token_state() == TokenState::Kind::Missing;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
