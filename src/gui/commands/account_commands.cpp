// Saved login, sign-in, session, password and account-creation commands.
// Every failure of their own work is a reply record with success false; they
// never reject a call, and they log nothing.

#include "gui/commands/account_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "api/client.hpp"
#include "api/records.hpp"
#include "api/session_token.hpp"
#include "crypto/blake2b.hpp"
#include "gui/runtime/session_profile.hpp"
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

// The keyring entry beside the session token that names the token's account,
// for every process of the user: a sign-in elsewhere replaces the token, and
// a page reloaded here then shows the account the token now belongs to.
constexpr std::string_view kTokenProfileAccount = "session_profile";

std::string token_digest(std::string_view token) {
    tavrin::detail::Blake2b hash(32);
    hash.update({reinterpret_cast<const std::uint8_t*>(token.data()), token.size()});
    std::uint8_t out[32];
    hash.final(out);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : out) text.append({kHex[b >> 4], kHex[b & 15]});
    return text;
}

void share_token_profile(const TokenProfile& entry) {
    auto record = api::to_json(entry.profile);
    record["token"] = entry.token_digest;
    // Without it, other processes only cannot name the account.
    (void)store::set_secret(api::token_service_name(), kTokenProfileAccount, record.dump());
}

void unshare_token_profile() { (void)store::delete_secret(api::token_service_name(), kTokenProfileAccount); }

std::optional<TokenProfile> shared_token_profile() {
    auto got = store::get_secret_without_prompt(api::token_service_name(), kTokenProfileAccount);
    if (!got || !got->has_value()) return std::nullopt;
    std::optional<std::string> token, username, email, last_login, plan, plan_expiry;
    std::optional<std::int64_t> sms_credit, storage_used;
    const api::ServiceField fields[] = {
        {"token", true, api::loose_text(token)},
        {"username", true, api::loose_text(username)},
        {"email", true, api::loose_text(email)},
        {"lastLoginDate", false, api::loose_text(last_login)},
        {"smsCredit", true, api::loose_integer(sms_credit)},
        {"storagePlan", true, api::loose_text(plan)},
        {"storagePlanExpiry", false, api::loose_text(plan_expiry)},
        {"storageUsed", true, api::loose_integer(storage_used)},
    };
    if (!api::read_members_reply(**got, fields) || !token || !username || !email || !sms_credit || !plan ||
        !storage_used || *sms_credit < INT32_MIN || *sms_credit > INT32_MAX) {
        return std::nullopt;
    }
    TokenProfile entry;
    auto& p = entry.profile;
    p.isAuthenticated = true;
    p.username = std::move(*username);
    p.email = std::move(*email);
    p.lastLoginDate = std::move(last_login);
    p.smsCredit = static_cast<std::int32_t>(*sms_credit);
    p.storagePlan = *plan == "plix_year"    ? api::StoragePlan::PlixYear
                    : *plan == "plix_month" ? api::StoragePlan::PlixMonth
                                            : api::StoragePlan::Free;
    p.storagePlanExpiry = std::move(plan_expiry);
    p.storageUsed = *storage_used;
    p.accountState = api::AccountState::Verified;
    entry.token_digest = std::move(*token);
    return entry;
}

// A profile the service gave is the account of this run from now on, while
// the token it came with is the stored one.
LoginResult signed_in(const AppHandle& app, const api::ApiClient& client, tavrin::Result<UserProfile> profile) {
    if (profile && client.token()) {
        TokenProfile entry{*profile, token_digest(*client.token())};
        share_token_profile(entry);
        app.session().remember(std::move(entry));
    }
    return login_result_of(std::move(profile));
}

void signed_out(const AppHandle& app) {
    app.session().forget();
    unshare_token_profile();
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
    if (cleared) signed_out(app);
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
    const tavrin::WipedOnExit password_wiped{password};  // a short one stays in the moved-from local
    if (!password) return r;                             // an e-mail alone is no saved login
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
    auto profile = api::request_login(client, email, password);
    return signed_in(app, client, std::move(profile));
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
    return signed_in(app, client, std::move(profile));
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
            auto profile = api::request_login(client, **email, password.text);
            return signed_in(app, client, std::move(profile));
        }
    }
    // No saved login: the account of this run comes back to a reloaded page
    // while its token is still valid and still the one it came with. A
    // sign-in elsewhere since then makes the run that token's account.
    auto remembered = app.session().current();
    if (!remembered) return not_signed_in();
    auto token = stored_token_without_prompt();
    const tavrin::WipedOnExit wiped{token};
    const auto now = api::unix_now();
    if (api::evaluate_token_state(token, now.value_or(0)) != api::TokenState::Kind::Valid) return not_signed_in();
    const std::string digest = token_digest(*token);
    if (remembered->token_digest == digest) return LoginResult{true, std::move(remembered->profile), std::nullopt};
    auto shared = shared_token_profile();
    if (!shared || shared->token_digest != digest) return not_signed_in();
    app.session().remember(*shared);
    return LoginResult{true, std::move(shared->profile), std::nullopt};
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
    signed_out(app);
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
