// The account commands when the saved login or the token cannot be written or
// deleted: a store whose failures the test picks stands in for the Secret
// Service, while sign-in and the session token go to the local test service
// and the session's real keyring.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "../service/fake_service.hpp"
#include "api/client.hpp"
#include "api/session_token.hpp"
#include "dispatch_test_support.hpp"
#include "gui/commands/account_commands.hpp"

namespace corvalen::gui {
namespace {

constexpr const char* kEmail = "alice@example.com";
constexpr const char* kPassword = "Secret-Pass-1";

// Keeps the saved login in memory and logs each call before deciding its outcome, so a refused
// write or deletion still shows in `calls`. Only clear_session_token reaches beyond the object, to
// the real token entry, and only when it is not told to fail.
class ScriptedSecrets final : public AccountSecrets {
public:
    std::map<std::string, std::string> saved;
    // Keys whose write is refused; other keys are stored as usual.
    std::set<std::string> failing_writes;
    bool token_deletion_fails = false;
    std::vector<std::string> calls;

    std::optional<std::string> read_saved(std::string_view key) override {
        calls.push_back("read " + std::string(key));
        auto it = saved.find(std::string(key));
        if (it == saved.end()) return std::nullopt;
        return it->second;
    }
    tavrin::Status write_saved(std::string_view key, std::string_view value) override {
        calls.push_back("write " + std::string(key));
        // Returns before `saved` is touched, so a refused write leaves the earlier value under
        // that key.
        if (failing_writes.count(std::string(key))) return tavrin::fail(tavrin::io_error_text("refused"));
        saved[std::string(key)] = std::string(value);
        return {};
    }
    void delete_saved(std::string_view key) override {
        calls.push_back("delete " + std::string(key));
        saved.erase(std::string(key));
    }
    tavrin::Status clear_session_token() override {
        calls.push_back("clear token");
        // A scripted failure returns before the real deletion, so the token stays loadable and a
        // test can tell the two outcomes apart with load_session_token.
        if (token_deletion_fails) return tavrin::fail(tavrin::io_error_text("Failed to create keyring entry"));
        return tavrin::api::clear_session_token();
    }
};

class AccountSecretsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One service serves the whole suite, and its endpoint becomes the default before the
        // first test makes a request. What tests change in it is reset in SetUp.
        service_ = new corvalen_test::FakeService();
        // The token entry is the binary's own (private_user_environment.cpp).
        tavrin::api::set_default_service_endpoint(service_->endpoint());
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        // The token entry outlives a single test, so each one starts by deleting it; a token left
        // by an earlier sign-in would otherwise make the checks depend on test order.
        ASSERT_TRUE(tavrin::api::delete_session_token());
        service_->set_script(nlohmann::json::object());
        service_->clear_requests();
    }

    const corvalen_test::FakeService& svc() const { return *service_; }
    const AppHandle& app() const { return harness_.app(); }

    static corvalen_test::FakeService* service_;
    // A member of the fixture, so each test gets an app of its own and no signed-in account
    // carries over in it.
    testing::Harness harness_;
};

corvalen_test::FakeService* AccountSecretsTest::service_ = nullptr;

// Saving is secondary to signing in: every case expects success and the signed-in user, whatever
// the store refused. The cases differ only in what is left in the store and in which calls were
// made.
TEST_F(AccountSecretsTest, SavingWritesTheEmailThenThePasswordAndMendsAFailedPasswordWrite) {
    struct Case {
        const char* what;
        std::set<std::string> failing;
        std::map<std::string, std::string> after;
        std::vector<std::string> calls;
    };
    const std::map<std::string, std::string> before = {{"user-email", "old@example.com"},
                                                       {"user-password", "old-password"}};
    const std::vector<Case> cases = {
        {"both writes succeed",
         {},
         {{"user-email", kEmail}, {"user-password", kPassword}},
         {"write user-email", "write user-password"}},
        // The old pair stays whole: no password is written beside it.
        {"the e-mail write fails", {"user-email"}, before, {"write user-email"}},
        // The new e-mail must not stand beside the old account's password.
        {"the password write fails",
         {"user-password"},
         {{"user-email", kEmail}},
         {"write user-email", "write user-password", "delete user-password"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSecrets secrets;
        // Each case starts from the same old pair in a new store, so what one case writes cannot
        // affect the next.
        secrets.saved = before;
        secrets.failing_writes = c.failing;
        auto r = login_and_save(app(), kEmail, kPassword, secrets);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->success) << r->errorKey.value_or("");
        ASSERT_TRUE(r->user);
        EXPECT_EQ(r->user->email, kEmail);
        EXPECT_EQ(secrets.saved, c.after);
        // The exact sequence matters as well as the end state: it shows that a refused e-mail
        // write stops the save, and that a refused password write is followed by the deletion of
        // the old password.
        EXPECT_EQ(secrets.calls, c.calls);
    }
}

// Follows the failed password write into the next reads. The store then holds the new e-mail and
// no password, and half a login has to count as none.
TEST_F(AccountSecretsTest, AfterAFailedPasswordWriteTheSavedLoginReadsAsNotSaved) {
    ScriptedSecrets secrets;
    secrets.saved = {{"user-email", "old@example.com"}, {"user-password", "old-password"}};
    secrets.failing_writes = {"user-password"};
    ASSERT_TRUE(login_and_save(app(), kEmail, kPassword, secrets)->success);
    // Drops the requests of the sign-in above, so that the empty list expected below speaks only
    // for auto_login.
    svc().clear_requests();

    auto stored = get_stored_credentials_with_password(app(), secrets);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->hasCredentials);
    EXPECT_FALSE(stored->password);
    // Nothing saved to sign in with: only this run's own account, signed in
    // above, comes back (as to a reloaded page), and nothing goes out.
    auto automatic = auto_login(app(), secrets);
    ASSERT_TRUE(automatic);
    ASSERT_TRUE(automatic->success);
    EXPECT_EQ(automatic->user->email, kEmail);
    EXPECT_TRUE(svc().requests().empty()) << "no old password goes out";
    // Signed out, not even that.
    ASSERT_TRUE(logout(app())->success);
    automatic = auto_login(app(), secrets);
    ASSERT_TRUE(automatic);
    EXPECT_FALSE(automatic->success);
    EXPECT_EQ(automatic->errorKey, "TAVRIN_ERROR_API_NOT_AUTHENTICATED");
    EXPECT_TRUE(svc().requests().empty()) << "no old password goes out";
}

// The store is written only after the service has accepted the login. The empty call list also
// rules out reads and deletions, so a mistyped password cannot damage a login saved earlier.
TEST_F(AccountSecretsTest, ARejectedSignInWritesNothing) {
    ScriptedSecrets secrets;
    auto r = login_and_save(app(), kEmail, "wrong", secrets);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->success);
    EXPECT_EQ(r->errorKey, "TAVRIN_ERROR_API_INVALID_CREDENTIALS");
    EXPECT_TRUE(secrets.calls.empty());
}

TEST_F(AccountSecretsTest, AnAcceptedChangeDeletesTheSavedLoginEvenWhenTheTokenStays) {
    for (bool token_fails : {false, true}) {
        SCOPED_TRACE(token_fails ? "token deletion fails" : "token deletion works");
        ScriptedSecrets secrets;
        // Signs in again in each round, since the first round's change deletes the token. This
        // login is not given `secrets`, so `calls` starts empty.
        ASSERT_TRUE(login(app(), kEmail, kPassword)->success);
        secrets.saved = {{"user-email", kEmail}, {"user-password", kPassword}};
        secrets.token_deletion_fails = token_fails;

        // Old and new password are the same, so kPassword still signs in in the next round.
        auto r = change_password(app(), kPassword, kPassword, secrets);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->success, !token_fails);
        EXPECT_EQ(r->errorKey, token_fails ? std::optional<std::string>("TAVRIN_ERROR_IO") : std::nullopt);
        EXPECT_TRUE(secrets.saved.empty());
        // The token goes first, and the saved login is deleted even if that failed: its password
        // is out of date once the change is accepted. The token's failure is still reported, as
        // the error key above shows.
        EXPECT_EQ(secrets.calls,
                  (std::vector<std::string>{"clear token", "delete user-email", "delete user-password"}));
        EXPECT_EQ(tavrin::api::load_session_token().has_value(), token_fails);
    }
}

// The counterpart of the test above: when the service turns the old password down, the session and
// the saved login are both still good, so the store must not be called at all.
TEST_F(AccountSecretsTest, ARefusedChangeTouchesNeitherTokenNorSavedLogin) {
    ASSERT_TRUE(login(app(), kEmail, kPassword)->success);
    ScriptedSecrets secrets;
    secrets.saved = {{"user-email", kEmail}, {"user-password", kPassword}};
    auto r = change_password(app(), "not-the-password", "new", secrets);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->errorKey, "TAVRIN_ERROR_API_INVALID_CREDENTIALS");
    EXPECT_TRUE(secrets.calls.empty());
    EXPECT_EQ(secrets.saved.size(), 2u);
    EXPECT_TRUE(tavrin::api::load_session_token());
}

// These strings are where a saved login is looked up. If the application name or a key changed, a
// login saved under the former target would no longer be found.
TEST(SavedLoginNames, TargetsAreTheApplicationNameAndTheKey) {
    EXPECT_EQ(build_credential_target(kSavedEmailKey), "corvalen-veduz/user-email");
    EXPECT_EQ(build_credential_target(kSavedPasswordKey), "corvalen-veduz/user-password");
}

}  // namespace
}  // namespace corvalen::gui
