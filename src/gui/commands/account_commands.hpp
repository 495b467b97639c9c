#pragma once

// Session, saved-login, sign-in and account commands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "api/auth.hpp"
#include "gui/commands/result.hpp"
#include "gui/runtime/app_handle.hpp"

namespace corvalen::gui {

// The profile is the core's.
using tavrin::api::AccountState;
using tavrin::api::StoragePlan;
using tavrin::api::UserProfile;

struct StatusResult {
    bool success = false;
    std::optional<std::string> errorKey;
};

struct AuthStatusResult {
    bool success = false;
    bool isAuthenticated = false;
    std::string tokenStatus;  // "valid", "expired", "missing" or "invalid"
    std::optional<std::int64_t> timeRemainingSeconds;
    std::optional<std::string> errorKey;
};

struct StoredCredentialsResult {
    bool success = false;
    bool hasCredentials = false;
    std::optional<std::string> email;
    std::optional<std::string> errorKey;
};

struct StoredCredentialsWithPasswordResult {
    bool success = false;
    bool hasCredentials = false;
    std::optional<std::string> email;
    std::optional<std::string> password;
    std::optional<std::string> errorKey;
};

struct LoginResult {
    bool success = false;
    std::optional<UserProfile> user;
    std::optional<std::string> errorKey;
};

// Synchronous, main thread.
CommandResult<StatusResult> logout(const AppHandle& app);
CommandResult<AuthStatusResult> check_auth_status(const AppHandle& app);
CommandResult<StoredCredentialsResult> get_stored_credentials(const AppHandle& app);
CommandResult<StoredCredentialsWithPasswordResult> get_stored_credentials_with_password(const AppHandle& app);
CommandResult<std::nullptr_t> clear_stored_credentials(const AppHandle& app);

// Asynchronous: each runs inside its own worker task.
CommandResult<LoginResult> login(const AppHandle& app, const std::string& email, const std::string& password);
CommandResult<LoginResult> login_and_save(const AppHandle& app, const std::string& email, const std::string& password);
CommandResult<LoginResult> auto_login(const AppHandle& app);
CommandResult<StatusResult> create_account(const std::string& username, const std::string& password,
                                           const std::string& email, const std::string& language);
CommandResult<StatusResult> forgot_password(const std::string& email, const std::string& language);
CommandResult<StatusResult> verify_reset_code(const std::string& email, const std::string& code,
                                              const std::string& new_password);
CommandResult<StatusResult> change_password(const AppHandle& app, const std::string& current_password,
                                            const std::string& new_password);

}  // namespace corvalen::gui
