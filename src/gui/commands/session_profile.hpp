#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "api/auth.hpp"

namespace corvalen::gui {

// The profile of the account signed in during this run of the program, kept
// in memory only. A page that replaces one whose web process ended finds its
// account here while the session token is still valid; a sign-out or a
// password change forgets it.
class SessionProfile {
public:
    void remember(const tavrin::api::UserProfile& profile) {
        const std::lock_guard lock(mutex_);
        profile_ = profile;
    }
    void forget() {
        const std::lock_guard lock(mutex_);
        profile_.reset();
    }
    std::optional<tavrin::api::UserProfile> current() const {
        const std::lock_guard lock(mutex_);
        return profile_;
    }
    // The signed-in account's user name, empty when none.
    std::string username() const {
        const std::lock_guard lock(mutex_);
        return profile_ ? profile_->username : std::string();
    }

private:
    mutable std::mutex mutex_;
    std::optional<tavrin::api::UserProfile> profile_;
};

}  // namespace corvalen::gui
