#include "api/session_token.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "api/records.hpp"
#include "platform/credential_store.hpp"
#include "util/base64.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin::api {
namespace {

std::string& token_service_slot() {
    static std::string name(kTokenService);
    return name;
}

// A keyring that is locked, slow or absent is said as such; "I/O error" would
// send the user looking at the disk.
TavrinError keyring_failure(const TavrinError& e, const char* otherwise) {
    return credential_store::is_keyring_failure(e) ? e : io_error_text(otherwise);
}

}  // namespace

const std::string& token_service_name() { return token_service_slot(); }

void set_token_service_name(std::string name) { token_service_slot() = std::move(name); }

bool is_sendable_session_token(std::string_view token) {
    if (token.size() > kMaxSessionTokenBytes) return false;
    // "Bearer " and nothing, or only spaces, names no session.
    if (token.find_first_not_of(' ') == std::string_view::npos) return false;
    return std::ranges::all_of(token, [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
}

Status save_session_token(std::string_view token) {
    if (auto saved = credential_store::set_secret(token_service_name(), kTokenAccount, token); !saved) {
        return fail(keyring_failure(saved.error(), "Failed to save token to keyring"));
    }
    return {};
}

std::optional<std::string> load_session_token() {
    auto got = credential_store::get_secret(token_service_name(), kTokenAccount);
    if (!got || !got->has_value()) return std::nullopt;
    return std::move(**got);
}

Status delete_session_token() {
    // "Nothing stored" is success; a store that cannot be reached keeps the
    // token, so the sign-out must not be reported as done.
    if (auto deleted = credential_store::delete_secret(token_service_name(), kTokenAccount); !deleted) {
        return fail(keyring_failure(deleted.error(), "Failed to create keyring entry"));
    }
    return {};
}

Status clear_session_token() { return delete_session_token(); }

std::optional<std::int64_t> decode_jwt_exp(std::string_view token) {
    auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view rest = token.substr(dot + 1);
    // The payload is part of the token: its copy is wiped, in one block.
    std::string payload;
    const tavrin::WipedOnExit wiped_payload{payload};
    payload.reserve(rest.size() + 3);
    payload.assign(rest.substr(0, rest.find('.')));
    for (char& c : payload) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    payload.append((4 - payload.size() % 4) % 4, '=');
    auto bytes = base64_decode(payload);
    if (!bytes) return std::nullopt;
    std::optional<std::int64_t> exp;
    const ServiceField fields[] = {{"exp", false, loose_integer(exp)}};
    if (!read_members_reply(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), fields)) {
        return std::nullopt;
    }
    return exp;
}

TokenState::~TokenState() { tavrin::secure_wipe(token_); }

std::string_view TokenState::name() const {
    switch (kind_) {
        case Kind::Valid:
            return "valid";
        case Kind::Expired:
            return "expired";
        case Kind::Missing:
            return "missing";
        case Kind::Invalid:
            return "invalid";
    }
    return "invalid";
}

std::optional<std::int64_t> unix_now() {
    auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (secs < 0) return std::nullopt;
    return static_cast<std::int64_t>(secs);
}

TokenState evaluate_token_state(const std::optional<std::string>& token, std::int64_t now) {
    if (!token) return TokenState::missing();
    // One stored before sign-in checked tokens could never be sent: reading it
    // as valid would leave every call failing until sign-out.
    if (!is_sendable_session_token(*token)) return TokenState::invalid();
    auto exp = decode_jwt_exp(*token);
    if (!exp) return TokenState::invalid();
    if (*exp > now) return TokenState::valid(*token);
    return TokenState::expired();
}

TokenState get_token_state() { return evaluate_token_state(load_session_token(), unix_now().value_or(0)); }

std::optional<std::int64_t> token_seconds_left(std::string_view token, std::int64_t now) {
    auto exp = decode_jwt_exp(token);
    if (!exp) return std::nullopt;
    // Saturates instead of overflowing for an absurd "exp" or clock.
    std::int64_t left = 0;
    if (__builtin_sub_overflow(*exp, now, &left)) {
        return now > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return left;
}

std::optional<std::int64_t> get_token_seconds_left() {
    auto token = load_session_token();
    if (!token) return std::nullopt;
    auto now = unix_now();
    if (!now) return std::nullopt;
    return token_seconds_left(*token, *now);
}

}  // namespace tavrin::api
