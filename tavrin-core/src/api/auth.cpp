#include "api/auth.hpp"

#include <array>

#include "api/session_token.hpp"

namespace tavrin::api {

std::string_view storage_plan_name(StoragePlan plan) {
    switch (plan) {
        case StoragePlan::Free:
            return "free";
        case StoragePlan::PlixMonth:
            return "plix_month";
        case StoragePlan::PlixYear:
            return "plix_year";
    }
    return "free";
}

std::string_view account_state_name(AccountState state) {
    switch (state) {
        case AccountState::None:
            return "none";
        case AccountState::Created:
            return "created";
        case AccountState::Verified:
            return "verified";
    }
    return "none";
}

nlohmann::ordered_json to_json(const UserProfile& p) {
    auto opt = [](const std::optional<std::string>& s) -> nlohmann::ordered_json {
        return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["isAuthenticated"] = p.isAuthenticated;
    j["username"] = p.username;
    j["email"] = p.email;
    j["lastLoginDate"] = opt(p.lastLoginDate);
    j["smsCredit"] = p.smsCredit;
    j["storagePlan"] = storage_plan_name(p.storagePlan);
    j["storagePlanExpiry"] = opt(p.storagePlanExpiry);
    j["storageUsed"] = p.storageUsed;
    j["accountState"] = account_state_name(p.accountState);
    j["saveCredentials"] = p.saveCredentials;
    j["autoLogin"] = p.autoLogin;
    return j;
}

UserProfile build_user_profile(const UserData& user, std::int32_t sms_credit) {
    UserProfile p;
    p.isAuthenticated = true;
    p.username = user.username;
    p.email = user.email;
    p.lastLoginDate = user.last_login_iso;
    p.smsCredit = sms_credit;
    if (user.storage_plan == "plix_year") {
        p.storagePlan = StoragePlan::PlixYear;
    } else if (user.storage_plan == "plix_month") {
        p.storagePlan = StoragePlan::PlixMonth;
    } else {
        p.storagePlan = StoragePlan::Free;
    }
    p.storagePlanExpiry = user.storage_plan_expiry_iso;
    p.storageUsed = user.storage_used.value_or(0);
    p.accountState = AccountState::Verified;
    p.saveCredentials = false;
    p.autoLogin = false;
    return p;
}

TavrinError map_auth_error_code(std::string_view code) {
    struct Row {
        std::string_view code;
        ErrorKind kind;
    };
    static constexpr auto kTable = std::to_array<Row>({
        {"AUTH_INVALID_CREDENTIALS", ErrorKind::ApiInvalidCredentials},
        {"AUTH_TOKEN_EXPIRED", ErrorKind::ApiTokenExpired},
        {"EMAIL_NOT_VERIFIED", ErrorKind::ApiEmailNotVerified},
        {"AUTH_REQUIRED", ErrorKind::ApiNotAuthenticated},
        {"USER_ALREADY_EXISTS", ErrorKind::ApiUserAlreadyExists},
        {"METHOD_NOT_ALLOWED", ErrorKind::ApiValidationError},
        {"SERVERR_METHOD_NOT_ALLOWED", ErrorKind::ApiValidationError},
        {"VALIDATION_MISSING_FIELDS", ErrorKind::ApiValidationError},
        {"SERVERR_VALIDATION_MISSING_FIELDS", ErrorKind::ApiValidationError},
        {"SERVERR_VALIDATION_INVALID_EMAIL", ErrorKind::ApiValidationError},
        {"SERVERR_VALIDATION_INVALID_CODE", ErrorKind::ApiInvalidResetCode},
        {"SERVERR_INVALID_OR_EXPIRED_CODE", ErrorKind::ApiInvalidResetCode},
        {"UNSUPPORTED_PLATFORM", ErrorKind::UnsupportedPlatform},
        {"SERVER_ERROR", ErrorKind::ApiUnknownError},
    });
    for (const auto& row : kTable) {
        if (row.code == code) return row.kind;
    }
    return ErrorKind::ApiUnknownError;
}

TavrinError map_auth_error_response(const HttpResponse& response) {
    if (!response.body_complete) return ErrorKind::ApiUnknownError;
    auto reply = parse_api_response(response.body);
    if (!reply) return ErrorKind::ApiUnknownError;
    // "error" wins whenever it is present, even with an unknown code.
    if (reply->error) return map_auth_error_code(*reply->error);
    if (reply->error_code) return map_auth_error_code(*reply->error_code);
    return ErrorKind::ApiUnknownError;
}

namespace {

// Sends one account request; a reply outside 2xx becomes the mapped error.
Result<HttpResponse> post_account(ApiClient& client, ApiBase base, std::string_view path, const JsonBody& body,
                                  bool report_network_failure = false) {
    // The password change sets its Content-Type before its Authorization.
    auto response = client.post_json(base, path, body, /*authorization_first=*/false, report_network_failure);
    if (!response) return response;
    if (!is_success_status(response->status)) return fail(map_auth_error_response(*response));
    return response;
}

}  // namespace

Result<UserProfile> request_login(ApiClient& client, std::string_view email, std::string_view password) {
    JsonBody body;
    body.add("email", email).add("password", password);
    auto response = post_account(client, ApiBase::Auth, "/login.php", body, /*report_network_failure=*/true);
    if (!response) return fail(response.error());
    if (!response->body_complete) return fail(ErrorKind::ApiInvalidResponse);
    auto reply = parse_login_response(response->body);
    if (!reply) return fail(ErrorKind::ApiInvalidResponse);
    // A token no request could carry would leave the user signed in to
    // nothing; the earlier session stays instead.
    if (!is_sendable_session_token(reply->token)) return fail(ErrorKind::ApiInvalidResponse);
    client.set_token(reply->token);
    if (auto saved = save_session_token(reply->token); !saved) return fail(saved.error());
    return build_user_profile(reply->user, reply->smsCredit);
}

Status request_create_account(ApiClient& client, std::string_view username, std::string_view password,
                              std::string_view email, std::string_view language) {
    JsonBody body;
    body.add("username", username)
        .add("password", password)
        .add("email", email)
        .add("language", language)
        .add("platform", kClientPlatform);
    auto response = post_account(client, ApiBase::Auth, "/create_account.php", body);
    if (!response) return fail(response.error());
    if (!response->body_complete) return fail(ErrorKind::ApiInvalidResponse);
    auto reply = parse_create_account_response(response->body);
    if (!reply) return fail(ErrorKind::ApiInvalidResponse);
    if (!reply->success) return fail(ErrorKind::ApiAccountCreationFailed);
    return {};
}

Status request_forgot_password(ApiClient& client, std::string_view email, std::string_view language) {
    JsonBody body;
    body.add("email", email).add("language", language);
    auto response = post_account(client, ApiBase::Auth, "/forgot_password.php", body);
    if (!response) return fail(response.error());
    return {};
}

Status request_verify_reset_code(ApiClient& client, std::string_view email, std::string_view code,
                                 std::string_view new_password) {
    JsonBody body;
    body.add("email", email).add("code", code).add("new_password", new_password);
    auto response = post_account(client, ApiBase::Auth, "/verify_reset_code.php", body);
    if (!response) return fail(response.error());
    return {};
}

Status send_password_change(ApiClient& client, std::string_view current_password, std::string_view new_password) {
    JsonBody body;
    body.add("current_password", current_password).add("new_password", new_password);
    auto response = post_account(client, ApiBase::Protected, "/change_password.php", body);
    if (!response) return fail(response.error());
    return {};
}

Status request_change_password(ApiClient& client, std::string_view current_password, std::string_view new_password) {
    if (auto sent = send_password_change(client, current_password, new_password); !sent) return sent;
    return clear_session_token();
}

}  // namespace tavrin::api
