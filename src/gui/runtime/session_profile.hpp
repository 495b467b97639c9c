#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "api/auth.hpp"

namespace corvalen::gui {

// A profile and the session token it came with, named by the token's digest
// (never the token itself).
struct TokenProfile {
    tavrin::api::UserProfile profile;
    std::string token_digest;
};

// The profile of the account signed in during this run of the program, kept
// in memory only. A page that replaces one whose web process ended finds its
// account here while the session token is still the one it came with; a
// sign-out or a password change forgets it.
class SessionProfile {
public:
    void remember(TokenProfile profile) {
        const std::lock_guard lock(mutex_);
        profile_ = std::move(profile);
    }
    void forget() {
        const std::lock_guard lock(mutex_);
        profile_.reset();
    }
    std::optional<TokenProfile> current() const {
        const std::lock_guard lock(mutex_);
        return profile_;
    }
    // The signed-in account's user name, empty when none.
    std::string username() const {
        const std::lock_guard lock(mutex_);
        return profile_ ? profile_->profile.username : std::string();
    }

private:
    mutable std::mutex mutex_;
    std::optional<TokenProfile> profile_;
};

}  // namespace corvalen::gui
