// The account endpoints against the local HTTPS test service, with the token
// kept in the real Secret Service of the test session.
#include <gtest/gtest.h>

#include <unistd.h>

#include "api/auth.hpp"
#include "api/session_token.hpp"
#include "service_test_fixture.hpp"

using namespace tavrin;
using namespace tavrin::api;
using corvalen_test::FakeService;
using corvalen_test::ServiceTest;
using json = nlohmann::json;

namespace {

class AccountTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        set_token_service_name("org.corvalen.dovez.test-auth-" + std::to_string(getpid()));
        ASSERT_TRUE(delete_session_token());
    }
    void TearDown() override { (void)delete_session_token(); }

    void reply(const std::string& path, int status, const std::string& body) const {
        reply_at("/auth/api" + path, status, body);
    }
};

const std::string kUser = R"({"username":"bob","email":"b@x.org","storage_plan":"free"})";

}  // namespace

TEST_F(AccountTest, EveryAuthErrorCode) {
    struct Case {
        int status;
        std::string body;
        ErrorKind kind;
    };
    const Case cases[] = {
        {401, R"({"error":"AUTH_INVALID_CREDENTIALS"})", ErrorKind::ApiInvalidCredentials},
        {401, R"({"error_code":"AUTH_INVALID_CREDENTIALS"})", ErrorKind::ApiInvalidCredentials},
        {401, R"({"errorCode":"AUTH_INVALID_CREDENTIALS"})", ErrorKind::ApiInvalidCredentials},
        {401, R"({"error":"AUTH_TOKEN_EXPIRED"})", ErrorKind::ApiTokenExpired},
        {403, R"({"error":"EMAIL_NOT_VERIFIED"})", ErrorKind::ApiEmailNotVerified},
        {401, R"({"error":"AUTH_REQUIRED"})", ErrorKind::ApiNotAuthenticated},
        {409, R"({"error":"USER_ALREADY_EXISTS"})", ErrorKind::ApiUserAlreadyExists},
        {405, R"({"error":"METHOD_NOT_ALLOWED"})", ErrorKind::ApiValidationError},
        {405, R"({"error":"SERVERR_METHOD_NOT_ALLOWED"})", ErrorKind::ApiValidationError},
        {400, R"({"error":"VALIDATION_MISSING_FIELDS"})", ErrorKind::ApiValidationError},
        {400, R"({"error":"SERVERR_VALIDATION_MISSING_FIELDS"})", ErrorKind::ApiValidationError},
        {400, R"({"error":"SERVERR_VALIDATION_INVALID_EMAIL"})", ErrorKind::ApiValidationError},
        {400, R"({"error":"SERVERR_VALIDATION_INVALID_CODE"})", ErrorKind::ApiInvalidResetCode},
        {400, R"({"error":"SERVERR_INVALID_OR_EXPIRED_CODE"})", ErrorKind::ApiInvalidResetCode},
        {400, R"({"error":"UNSUPPORTED_PLATFORM"})", ErrorKind::UnsupportedPlatform},
        {500, R"({"error":"SERVER_ERROR"})", ErrorKind::ApiUnknownError},
        {400, R"({"error":"SOMETHING_NEW"})", ErrorKind::ApiUnknownError},
        // "error" wins even when unknown.
        {401, R"({"error":"X","error_code":"AUTH_REQUIRED"})", ErrorKind::ApiUnknownError},
        {401, R"({"error":null,"error_code":"AUTH_REQUIRED"})", ErrorKind::ApiNotAuthenticated},
        {401, R"({"error":"auth_invalid_credentials"})", ErrorKind::ApiUnknownError},
        {401, R"({"error":"AUTH_INVALID_CREDENTIALS "})", ErrorKind::ApiUnknownError},
        {500, "<html><body>Internal error</body></html>", ErrorKind::ApiUnknownError},
        {400, "{}", ErrorKind::ApiUnknownError},
        {401, "", ErrorKind::ApiUnknownError},
        // The status is not looked at.
        {500, R"({"error":"EMAIL_NOT_VERIFIED"})", ErrorKind::ApiEmailNotVerified},
        {302, R"({"error":"AUTH_INVALID_CREDENTIALS"})", ErrorKind::ApiInvalidCredentials},
        // A reply that does not read as an error record.
        {401, R"({"error_code":"AUTH_REQUIRED","errorCode":"AUTH_REQUIRED"})", ErrorKind::ApiUnknownError},
        {401, R"({"success":null,"error_code":"AUTH_REQUIRED"})", ErrorKind::ApiUnknownError},
        {401, R"({"error":12,"error_code":"AUTH_REQUIRED"})", ErrorKind::ApiUnknownError},
        {401, "\xEF\xBB\xBF{\"error\":\"AUTH_REQUIRED\"}", ErrorKind::ApiUnknownError},
    };
    for (const auto& c : cases) {
        reply("/login.php", c.status, c.body);
        auto client = anonymous();
        auto r = request_login(client, "b@x.org", "pw");
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error(), c.kind) << c.status << " " << c.body;
    }
    EXPECT_FALSE(load_session_token());
}

TEST_F(AccountTest, MapperServesEveryAccountEndpoint) {
    const std::string token = corvalen_test::jwt_expiring_at(*unix_now() + 600);
    for (const char* path :
         {"/create_account.php", "/forgot_password.php", "/verify_reset_code.php", "/protected/change_password.php"}) {
        reply(path, 400, R"({"errorCode":"SERVERR_INVALID_OR_EXPIRED_CODE"})");
        auto client = create_api_client_with_token(token, svc().endpoint());
        Status r;
        std::string p = path;
        if (p == "/create_account.php") r = request_create_account(client, "u", "p", "e@x", "en");
        if (p == "/forgot_password.php") r = request_forgot_password(client, "e@x", "en");
        if (p == "/verify_reset_code.php") r = request_verify_reset_code(client, "e@x", "1", "n");
        if (p == "/protected/change_password.php") r = request_change_password(client, "a", "b");
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), ErrorKind::ApiInvalidResetCode) << path;
    }
}

TEST_F(AccountTest, LoginStoresTokenAndBuildsProfile) {
    auto client = anonymous();
    auto profile = request_login(client, "alice@example.com", "Secret-Pass-1");
    ASSERT_TRUE(profile) << get_error_key(profile.error());

    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(FakeService::body_of(log[0]), R"({"email":"alice@example.com","password":"Secret-Pass-1"})");
    EXPECT_TRUE(FakeService::header_values(log[0], "Authorization").empty());

    auto stored = load_session_token();
    ASSERT_TRUE(stored);
    EXPECT_EQ(client.token(), stored);
    EXPECT_EQ(get_token_state(), TokenState::Kind::Valid);

    EXPECT_EQ(to_json(*profile).dump(), R"({"isAuthenticated":true,"username":"alice","email":"alice@example.com",)"
                                        R"("lastLoginDate":"2024-05-01T10:00:00Z","smsCredit":10,"storagePlan":"free",)"
                                        R"("storagePlanExpiry":null,"storageUsed":0,"accountState":"verified",)"
                                        R"("saveCredentials":false,"autoLogin":false})");

    // The new token works on a protected request of the same client.
    ASSERT_TRUE(request_change_password(client, "Secret-Pass-1", "Other-Pass-2"));
    auto change = svc().requests().back();
    EXPECT_EQ(FakeService::header_values(change, "Authorization"), std::vector<std::string>{"Bearer " + *stored});
    EXPECT_EQ(get_token_state(), TokenState::Kind::Missing);
    ASSERT_TRUE(request_change_password(client, "Other-Pass-2", "Secret-Pass-1"));  // restore
}

TEST_F(AccountTest, LoginReplyFormsAndStrictness) {
    const std::string token = corvalen_test::jwt_expiring_at(*unix_now() + 600);
    struct Case {
        std::string body;
        bool ok;
        const char* what;
    };
    const Case cases[] = {
        {R"({"token":")" + token + R"(","user":)" + kUser + R"(,"smsCredit":2,"success":true})", true, "object"},
        {R"([")" + token + R"(",)" + kUser + ",2]", true, "array"},
        {R"([")" + token + R"(",["bob","b@x.org",null,"plix_year",null,null],2])", true, "nested arrays"},
        {R"([")" + token + R"(",)" + kUser + "]", false, "array of 2"},
        {R"({"token":")" + token + R"(","token":"x","user":)" + kUser + R"(,"smsCredit":2})", false, "token twice"},
        {"\xEF\xBB\xBF{\"token\":\"" + token + R"(","user":)" + kUser + R"(,"smsCredit":2})", false, "BOM"},
        {R"({"token":")" + token + R"(","user":)" + kUser + R"(,"smsCredit":2} trailing)", false, "trailing"},
        {R"({"token":")" + token + R"(","user":)" + kUser + R"(,"smsCredit":2.0})", false, "fraction"},
        {R"({"success":false,"error":"AUTH_INVALID_CREDENTIALS"})", false, "2xx error object"},
        // No session can be named by an empty or blank token.
        {R"({"token":"","user":)" + kUser + R"(,"smsCredit":2})", false, "empty token"},
        {R"({"token":"   ","user":)" + kUser + R"(,"smsCredit":2})", false, "blank token"},
        {R"({"token":")" + token + R"(","user":)" + kUser + R"(,"smsCredit":2})" + std::string(1, '\0') + "{garbage",
         false, "NUL then text"},
        {"<html>ok</html>", false, "HTML"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(delete_session_token());
        reply("/login.php", 200, c.body);
        auto client = anonymous();
        auto r = request_login(client, "b@x.org", "pw");
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(load_session_token(), token) << c.what;
            EXPECT_EQ(r->username, "bob");
        } else {
            EXPECT_EQ(r.error(), ErrorKind::ApiInvalidResponse) << c.what;
            EXPECT_FALSE(load_session_token()) << c.what;
            EXPECT_FALSE(client.token()) << c.what;
        }
    }
}

TEST_F(AccountTest, FailedLoginKeepsStoredToken) {
    const std::string before = corvalen_test::jwt_expiring_at(*unix_now() + 600);
    ASSERT_TRUE(save_session_token(before));
    auto client = anonymous();
    auto r = request_login(client, "alice@example.com", "wrong");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiInvalidCredentials);
    EXPECT_EQ(load_session_token(), before);
}

TEST(UserProfile, PlanAndDefaults) {
    struct Case {
        const char* plan;
        StoragePlan expected;
    };
    for (auto c : {Case{"plix_month", StoragePlan::PlixMonth}, Case{"plix_year", StoragePlan::PlixYear},
                   Case{"PLIX_MONTH", StoragePlan::Free}, Case{"plix", StoragePlan::Free},
                   Case{"free", StoragePlan::Free}, Case{"", StoragePlan::Free}}) {
        UserData u{"n", "e", std::nullopt, c.plan, std::nullopt, std::nullopt};
        auto p = build_user_profile(u, 4);
        EXPECT_EQ(p.storagePlan, c.expected) << c.plan;
        EXPECT_EQ(p.storageUsed, 0);
        EXPECT_EQ(p.accountState, AccountState::Verified);
        EXPECT_TRUE(p.isAuthenticated);
        EXPECT_FALSE(p.saveCredentials);
        EXPECT_FALSE(p.autoLogin);
    }
    UserData u{"n", "e", "2024-01-01", "plix_year", "2025-01-01", 77};
    auto j = to_json(build_user_profile(u, -3));
    EXPECT_EQ(j["lastLoginDate"], "2024-01-01");
    EXPECT_EQ(j["storagePlanExpiry"], "2025-01-01");
    EXPECT_EQ(j["storagePlan"], "plix_year");
    EXPECT_EQ(j["storageUsed"], 77);
    EXPECT_EQ(j["smsCredit"], -3);
}

TEST_F(AccountTest, CreateAccount) {
    auto client = anonymous();
    ASSERT_TRUE(request_create_account(client, "carol", "pw\"1", "carol@x.org", "de"));
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(FakeService::body_of(log[0]),
              R"({"email":"carol@x.org","language":"de","password":"pw\"1","platform":"linux","username":"carol"})");
    EXPECT_EQ(log[0]["status"], 201);

    auto again = request_create_account(client, "carol", "pw", "carol@x.org", "de");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ErrorKind::ApiUserAlreadyExists);

    struct Case {
        std::string body;
        std::optional<ErrorKind> error;
    };
    for (const auto& c :
         {Case{R"({"success":true})", std::nullopt}, Case{R"({"success":false})", ErrorKind::ApiAccountCreationFailed},
          Case{"{}", ErrorKind::ApiInvalidResponse}, Case{R"({"success":"true"})", ErrorKind::ApiInvalidResponse},
          Case{"", ErrorKind::ApiInvalidResponse}}) {
        reply("/create_account.php", 201, c.body);
        auto r = request_create_account(client, "d", "p", "d@x.org", "en");
        if (!c.error) {
            EXPECT_TRUE(r) << c.body;
        } else {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), *c.error) << c.body;
        }
    }
}

TEST_F(AccountTest, PasswordResetDoesNotReadSuccessBodies) {
    for (const char* body : {"<html>ok</html>", R"({"success":false})", ""}) {
        reply("/forgot_password.php", 200, body);
        auto client = anonymous();
        EXPECT_TRUE(request_forgot_password(client, "x", "fr")) << body;
    }
    svc().set_script(json::object());
    svc().clear_requests();
    auto client = anonymous();
    ASSERT_TRUE(request_verify_reset_code(client, "alice@example.com", "123456", "Secret-Pass-1"));
    EXPECT_EQ(FakeService::body_of(svc().requests().at(0)),
              R"({"code":"123456","email":"alice@example.com","new_password":"Secret-Pass-1"})");
    auto wrong = request_verify_reset_code(client, "alice@example.com", "000000", "x");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), ErrorKind::ApiInvalidResetCode);
}

TEST_F(AccountTest, ChangePasswordHeadersAndTokenDeletion) {
    const std::string token = corvalen_test::jwt_expiring_at(*unix_now() + 600);
    ASSERT_TRUE(save_session_token(token));
    auto client = create_api_client(svc().endpoint());
    ASSERT_EQ(client.token(), token);
    ASSERT_TRUE(request_change_password(client, "Secret-Pass-1", "Secret-Pass-1"));

    auto r = svc().requests().at(0);
    EXPECT_EQ(FakeService::body_of(r), R"({"current_password":"Secret-Pass-1","new_password":"Secret-Pass-1"})");
    auto names = FakeService::header_names(r);
    auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("Content-Type"), at("Authorization"));
    EXPECT_LT(at("Authorization"), static_cast<long>(names.size()));
    EXPECT_EQ(get_token_state(), TokenState::Kind::Missing);

    // A rejected change leaves the token in place.
    ASSERT_TRUE(save_session_token(token));
    auto wrong = request_change_password(client, "not-it", "x");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), ErrorKind::ApiInvalidCredentials);
    EXPECT_EQ(load_session_token(), token);
}
