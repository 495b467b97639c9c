#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/client.hpp"
#include "api/records.hpp"
#include "util/error.hpp"

namespace tavrin::api {

// Names the kind of client in "/create_account.php".
inline constexpr std::string_view kClientPlatform = "linux";

enum class StoragePlan { Free, PlixMonth, PlixYear };
enum class AccountState { None, Created, Verified };

std::string_view storage_plan_name(StoragePlan plan);     // "free", "plix_month", "plix_year"
std::string_view account_state_name(AccountState state);  // "none", "created", "verified"

// The signed-in user as the page receives it.
struct UserProfile {
    bool isAuthenticated = false;
    std::string username;
    std::string email;
    std::optional<std::string> lastLoginDate;
    std::int32_t smsCredit = 0;
    StoragePlan storagePlan = StoragePlan::Free;
    std::optional<std::string> storagePlanExpiry;
    std::int64_t storageUsed = 0;
    AccountState accountState = AccountState::None;
    bool saveCredentials = false;
    bool autoLogin = false;
};

// camelCase keys in declaration order; absent texts as null.
nlohmann::ordered_json to_json(const UserProfile& profile);

UserProfile build_user_profile(const UserData& user, std::int32_t sms_credit);

// On success the client's token is replaced by the new one and stored.
Result<UserProfile> request_login(ApiClient& client, std::string_view email, std::string_view password);
Status request_create_account(ApiClient& client, std::string_view username, std::string_view password,
                              std::string_view email, std::string_view language);
Status request_forgot_password(ApiClient& client, std::string_view email, std::string_view language);
Status request_verify_reset_code(ApiClient& client, std::string_view email, std::string_view code,
                                 std::string_view new_password);
// The request alone: a 2xx reply is success whatever its body says.
Status send_password_change(ApiClient& client, std::string_view current_password, std::string_view new_password);
// The request, then (on success) the deletion of the stored token.
Status request_change_password(ApiClient& client, std::string_view current_password, std::string_view new_password);

// An account endpoint's reply outside 200..299; the status is not looked at.
TavrinError map_auth_error_response(const HttpResponse& response);
// The code table alone.
TavrinError map_auth_error_code(std::string_view code);

}  // namespace tavrin::api
