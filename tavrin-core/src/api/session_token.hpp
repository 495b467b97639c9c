#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_id.hpp"
#include "util/error.hpp"

namespace tavrin::api {

// The credential entry of the session token: our application identifier as
// service name, "jwt_token" as account. The saved login uses entries of its own.
inline constexpr std::string_view kTokenService = kApplicationId;
inline constexpr std::string_view kTokenAccount = "jwt_token";

// The service name in use: kTokenService unless a test harness chose its
// own (once, before any thread starts) to keep parallel tests apart.
const std::string& token_service_name();
void set_token_service_name(std::string name);

// Longest token taken at sign-in, far above any real one.
inline constexpr std::size_t kMaxSessionTokenBytes = 16 * 1024;
// A token that can go out in an Authorization header as it stands: printable
// ASCII only (no control character, NUL or byte above 0x7E), not empty or
// only spaces, at most kMaxSessionTokenBytes long.
bool is_sendable_session_token(std::string_view token);

Status save_session_token(std::string_view token);
// None on any failure; never an error.
std::optional<std::string> load_session_token();
// Deleting when nothing is stored succeeds.
Status delete_session_token();
// Sign-out: the same as delete_session_token.
Status clear_session_token();

// The "exp" claim of a JWT's payload; the signature is not looked at.
std::optional<std::int64_t> decode_jwt_exp(std::string_view token);

class TokenState {
public:
    enum class Kind { Valid, Expired, Missing, Invalid };

    static TokenState valid(std::string token) { return TokenState(Kind::Valid, std::move(token)); }
    static TokenState expired() { return TokenState(Kind::Expired, {}); }
    static TokenState missing() { return TokenState(Kind::Missing, {}); }
    static TokenState invalid() { return TokenState(Kind::Invalid, {}); }

    Kind kind() const { return kind_; }
    // The token text; empty unless Valid.
    const std::string& token() const { return token_; }
    // "valid", "expired", "missing" or "invalid".
    std::string_view name() const;

    bool operator==(Kind k) const { return kind_ == k; }

    TokenState(const TokenState&) = default;
    TokenState(TokenState&&) noexcept = default;
    TokenState& operator=(const TokenState&) = default;
    TokenState& operator=(TokenState&&) noexcept = default;
    ~TokenState();  // wipes the token

private:
    TokenState(Kind kind, std::string token) : kind_(kind), token_(std::move(token)) {}
    Kind kind_;
    std::string token_;
};

// Whole seconds since the epoch from the system clock; nullopt before the epoch.
std::optional<std::int64_t> unix_now();

// Pure parts, for a given token and time.
TokenState evaluate_token_state(const std::optional<std::string>& token, std::int64_t now);

// The token's "exp" minus `now`, saturated at the 64-bit limits; none when
// the token has no readable "exp".
std::optional<std::int64_t> token_seconds_left(std::string_view token, std::int64_t now);

TokenState get_token_state();
std::optional<std::int64_t> get_token_seconds_left();

}  // namespace tavrin::api
