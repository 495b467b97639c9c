// Saved login, sign-in, session, password and account-creation commands.
// Every failure of their own work is a reply record with success false; they
// never reject a call, and they log nothing.

#include "gui/commands/account_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "api/session_token.hpp"
#include "gui/commands/session_profile.hpp"
#include "platform/credential_store.hpp"
#include "util/secure_buffer.hpp"
#include "util/utf8.hpp"

namespace corvalen::gui {

namespace api = tavrin::api;
namespace store = tavrin::credential_store;

namespace {

StatusResult status_of(const tavrin::Status& status) {
    if (status) return {true, std::nullopt};
    return {false, tavrin::get_error_key(status.error())};
}

LoginResult login_result_of(tavrin::Result<UserProfile> profile) {
    if (profile) return {true, std::move(*profile), std::nullopt};
    return {false, std::nullopt, tavrin::get_error_key(profile.error())};
}

// A profile the service gave is the account of this run from now on.
LoginResult signed_in(const AppHandle& app, tavrin::Result<UserProfile> profile) {
    if (profile) app.session().remember(*profile);
    return login_result_of(std::move(profile));
}

LoginResult not_signed_in() {
    return {false, std::nullopt, tavrin::get_error_key(tavrin::ErrorKind::ApiNotAuthenticated)};
}

std::optional<std::string> stored_token_without_prompt() {
    auto got = store::get_secret_without_prompt(api::token_service_name(), api::kTokenAccount);
    if (!got || !got->has_value()) return std::nullopt;
    return std::move(**got);
}

// A text that holds a password, wiped when it goes.
struct WipedText {
    std::string text;
    ~WipedText() { tavrin::secure_wipe(text); }
};

class SecretServiceSecrets final : public AccountSecrets {
public:
    std::optional<std::string> read_saved(std::string_view key) override {
        auto got = read_saved_checked(key);
        if (!got) return std::nullopt;
        return std::move(*got);
    }

    tavrin::Result<std::optional<std::string>> read_saved_checked(std::string_view key) override {
        auto got = store::get_secret_without_prompt(kSavedLoginService, key);
        if (!got) {
            if (store::is_keyring_failure(got.error())) return tavrin::fail(got.error());
            return std::optional<std::string>{};
        }
        if (!got->has_value()) return std::optional<std::string>{};
        std::string value = std::move(**got);
        if (value.empty() || !tavrin::is_valid_utf8(value)) {
            tavrin::secure_wipe(value);
            return std::optional<std::string>{};
        }
        return std::optional<std::string>(std::move(value));
    }

    tavrin::Status write_saved(std::string_view key, std::string_view value) override {
        return store::set_secret(kSavedLoginService, key, value);
    }

    void delete_saved(std::string_view key) override { (void)store::delete_secret(kSavedLoginService, key); }

    tavrin::Status clear_session_token() override { return api::clear_session_token(); }
};

}  // namespace

std::string build_credential_target(std::string_view key) {
    return std::string(kSavedLoginService) + "/" + std::string(key);
}

AccountSecrets& secret_service_secrets() {
    static SecretServiceSecrets secrets;
    return secrets;
}

// --- session -------------------------------------------------------------

CommandResult<StatusResult> logout(const AppHandle& app) {
    store::TimeBudget budget(kMainThreadSecretsBudget);
    auto cleared = api::clear_session_token();
    if (cleared) app.session().forget();
    return status_of(cleared);
}

CommandResult<AuthStatusResult> check_auth_status(const AppHandle&) {
    store::TimeBudget budget(kMainThreadSecretsBudget);
    // One reading serves both the state and the seconds left. It never asks
    // to unlock the keyring: the window must not wait on the main thread for
    // a prompt, so a locked token reads as none.
    auto token = stored_token_without_prompt();
    const tavrin::WipedOnExit wiped{token};
    const auto now = api::unix_now();
    const auto state = api::evaluate_token_state(token, now.value_or(0));
    AuthStatusResult r;
    r.success = true;
    r.isAuthenticated = state == api::TokenState::Kind::Valid;
    r.tokenStatus = std::string(state.name());
    if (r.isAuthenticated && now) r.timeRemainingSeconds = api::token_seconds_left(*token, *now);
    return r;
}

// --- saved login ---------------------------------------------------------

CommandResult<StoredCredentialsResult> get_stored_credentials(const AppHandle&, AccountSecrets& secrets) {
    store::TimeBudget budget(kMainThreadSecretsBudget);
    StoredCredentialsResult r;
    r.success = true;
    r.email = secrets.read_saved(kSavedEmailKey);
    r.hasCredentials = r.email.has_value();
    return r;
}

CommandResult<StoredCredentialsWithPasswordResult> get_stored_credentials_with_password(const AppHandle&,
                                                                                        AccountSecrets& secrets) {
    store::TimeBudget budget(kMainThreadSecretsBudget);
    StoredCredentialsWithPasswordResult r;
    r.success = true;
    auto email = secrets.read_saved(kSavedEmailKey);
    if (!email) return r;
    auto password = secrets.read_saved(kSavedPasswordKey);
    if (!password) return r;  // an e-mail alone is no saved login
    r.hasCredentials = true;
    r.email = std::move(email);
    r.password = std::move(password);
    return r;
}

CommandResult<std::nullptr_t> clear_stored_credentials(const AppHandle&, AccountSecrets& secrets) {
    store::TimeBudget budget(kMainThreadSecretsBudget);
    secrets.delete_saved(kSavedEmailKey);
    secrets.delete_saved(kSavedPasswordKey);
    return nullptr;
}

// --- sign-in -------------------------------------------------------------

CommandResult<LoginResult> login(const AppHandle& app, const std::string& email, const std::string& password) {
    auto client = api::create_anonymous_api_client();
    return signed_in(app, api::request_login(client, email, password));
}

CommandResult<LoginResult> login_and_save(const AppHandle& app, const std::string& email, const std::string& password,
                                          AccountSecrets& secrets) {
    auto client = api::create_anonymous_api_client();
    auto profile = api::request_login(client, email, password);
    // Saved as the page passed them, and only once the service took them.
    if (profile && secrets.write_saved(kSavedEmailKey, email)) {
        if (!secrets.write_saved(kSavedPasswordKey, password)) {
            // The e-mail now names this account: a password saved earlier,
            // perhaps another account's, must not stand beside it.
            secrets.delete_saved(kSavedPasswordKey);
        }
    }
    return signed_in(app, std::move(profile));
}

CommandResult<LoginResult> auto_login(const AppHandle& app, AccountSecrets& secrets) {
    // A saved login the keyring keeps out of reach is said as that, not as
    // no saved login.
    auto email = secrets.read_saved_checked(kSavedEmailKey);
    if (!email) return login_result_of(tavrin::fail(email.error()));
    if (*email) {
        auto saved = secrets.read_saved_checked(kSavedPasswordKey);
        if (!saved) return login_result_of(tavrin::fail(saved.error()));
        if (*saved) {
            WipedText password{std::move(**saved)};
            auto client = api::create_anonymous_api_client();
            return signed_in(app, api::request_login(client, **email, password.text));
        }
    }
    // No saved login: the account of this run comes back to a reloaded page
    // while its token is still valid.
    auto profile = app.session().current();
    if (!profile) return not_signed_in();
    auto token = stored_token_without_prompt();
    const tavrin::WipedOnExit wiped{token};
    const auto now = api::unix_now();
    if (api::evaluate_token_state(token, now.value_or(0)) != api::TokenState::Kind::Valid) return not_signed_in();
    return LoginResult{true, std::move(*profile), std::nullopt};
}

// --- passwords and account creation --------------------------------------

CommandResult<StatusResult> forgot_password(const std::string& email, const std::string& language) {
    auto client = api::create_anonymous_api_client();
    return status_of(api::request_forgot_password(client, email, language));
}

CommandResult<StatusResult> verify_reset_code(const std::string& email, const std::string& code,
                                              const std::string& new_password) {
    auto client = api::create_anonymous_api_client();
    return status_of(api::request_verify_reset_code(client, email, code, new_password));
}

CommandResult<StatusResult> change_password(const AppHandle& app, const std::string& current_password,
                                            const std::string& new_password, AccountSecrets& secrets) {
    auto token = api::load_session_token();
    if (!token) return status_of(tavrin::fail(tavrin::ErrorKind::ApiNotAuthenticated));
    auto client = api::create_api_client_with_token(std::move(*token));
    if (auto sent = api::send_password_change(client, current_password, new_password); !sent) return status_of(sent);

    auto cleared = secrets.clear_session_token();
    app.session().forget();
    // The service holds the new password now: a saved login holds the old
    // one and goes, even when the token could not be deleted.
    secrets.delete_saved(kSavedEmailKey);
    secrets.delete_saved(kSavedPasswordKey);
    return status_of(cleared);
}

CommandResult<StatusResult> create_account(const std::string& username, const std::string& password,
                                           const std::string& email, const std::string& language) {
    auto client = api::create_anonymous_api_client();
    return status_of(api::request_create_account(client, username, password, email, language));
}

}  // namespace corvalen::gui
