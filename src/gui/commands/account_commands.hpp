#pragma once

// Session, saved-login, sign-in and account commands.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth.hpp"
#include "gui/commands/result.hpp"
#include "gui/runtime/app_handle.hpp"
#include "util/secure_buffer.hpp"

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
    ~StoredCredentialsWithPasswordResult() { tavrin::wipe_held_text(password); }  // as EncryptResult's
};

struct LoginResult {
    bool success = false;
    std::optional<UserProfile> user;
    std::optional<std::string> errorKey;
};

// The saved login: two entries of the Secret Service's default collection,
// service "corvalen-veduz" with the account "user-email" or "user-password",
// labelled with their target name "corvalen-veduz/user-email" (or
// ".../user-password"). Values are plain UTF-8 text.
inline constexpr std::string_view kSavedLoginService = "corvalen-veduz";
inline constexpr std::string_view kSavedEmailKey = "user-email";
inline constexpr std::string_view kSavedPasswordKey = "user-password";

// "corvalen-veduz/" followed by the key.
std::string build_credential_target(std::string_view key);

// What the synchronous commands may spend waiting for the Secret Service in
// all: the window's main thread must not freeze when it does not answer.
inline constexpr std::chrono::milliseconds kMainThreadSecretsBudget{2'000};

// The saved login and the deletion of the session token, as the account
// commands reach them. The program uses the Secret Service; tests put a store
// in its place whose failures they choose.
class AccountSecrets {
public:
    virtual ~AccountSecrets() = default;
    // None when the entry is missing, empty, not UTF-8 or out of reach; never
    // asks the user to unlock anything.
    virtual std::optional<std::string> read_saved(std::string_view key) = 0;
    // As read_saved, with a keyring that is locked, slow or absent as an error.
    virtual tavrin::Result<std::optional<std::string>> read_saved_checked(std::string_view key) {
        return read_saved(key);
    }
    virtual tavrin::Status write_saved(std::string_view key, std::string_view value) = 0;
    // Failures are dropped: a missing entry and a refused delete are alike.
    virtual void delete_saved(std::string_view key) = 0;
    virtual tavrin::Status clear_session_token() = 0;
};

AccountSecrets& secret_service_secrets();

// Synchronous, main thread.
CommandResult<StatusResult> logout(const AppHandle& app);
CommandResult<AuthStatusResult> check_auth_status(const AppHandle& app);
CommandResult<StoredCredentialsResult> get_stored_credentials(const AppHandle& app,
                                                              AccountSecrets& secrets = secret_service_secrets());
CommandResult<StoredCredentialsWithPasswordResult> get_stored_credentials_with_password(
    const AppHandle& app, AccountSecrets& secrets = secret_service_secrets());
CommandResult<std::nullptr_t> clear_stored_credentials(const AppHandle& app,
                                                       AccountSecrets& secrets = secret_service_secrets());

// Asynchronous, on the network pool: each waits on the service, so it runs
// apart from the workers' file work.
CommandResult<LoginResult> login(const AppHandle& app, const std::string& email, const std::string& password);
CommandResult<LoginResult> login_and_save(const AppHandle& app, const std::string& email, const std::string& password,
                                          AccountSecrets& secrets = secret_service_secrets());
CommandResult<LoginResult> auto_login(const AppHandle& app, AccountSecrets& secrets = secret_service_secrets());
CommandResult<StatusResult> create_account(const std::string& username, const std::string& password,
                                           const std::string& email, const std::string& language);
CommandResult<StatusResult> forgot_password(const std::string& email, const std::string& language);
CommandResult<StatusResult> verify_reset_code(const std::string& email, const std::string& code,
                                              const std::string& new_password);
CommandResult<StatusResult> change_password(const AppHandle& app, const std::string& current_password,
                                            const std::string& new_password,
                                            AccountSecrets& secrets = secret_service_secrets());

}  // namespace corvalen::gui
