// The service client's transport against the local HTTPS test service.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "api/auth.hpp"
#include "api/client.hpp"
#include "api/session_token.hpp"
#include "service_test_fixture.hpp"

using namespace tavrin;
using namespace tavrin::api;
using corvalen_test::FakeService;
using corvalen_test::kToken;
using json = nlohmann::json;

namespace {

class ApiClientTest : public corvalen_test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        set_token_service_name("org.corvalen.dovez.test-client-" + std::to_string(getpid()));
    }
};

}  // namespace

namespace {

Result<HttpResponse> history(ApiClient& client) {
    ApiRequest get;
    get.method = HttpMethod::Get;
    get.base = ApiBase::Protected;
    get.path = "/file_transfer_history.php";
    return client.send(get);
}

}  // namespace

TEST_F(ApiClientTest, JsonRequestIsSentExactly) {
    auto client = anonymous();
    ASSERT_TRUE(request_forgot_password(client, "x", "fr"));

    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& r = log[0];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["path"], "/auth/api/forgot_password.php");
    EXPECT_EQ(FakeService::body_of(r), R"({"email":"x","language":"fr"})");
    EXPECT_EQ(FakeService::header_values(r, "Content-Length"), std::vector<std::string>{"29"});
    EXPECT_EQ(FakeService::header_values(r, "Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(FakeService::header_values(r, "Accept"), std::vector<std::string>{"*/*"});
    for (const char* absent :
         {"User-Agent", "Accept-Encoding", "Cookie", "Expect", "Transfer-Encoding", "Authorization"}) {
        EXPECT_TRUE(FakeService::header_values(r, absent).empty()) << absent;
    }
    EXPECT_EQ(r["alpn"], "http/1.1");
    EXPECT_TRUE(r["tls_version"] == "TLSv1.2" || r["tls_version"] == "TLSv1.3") << r["tls_version"];
}

TEST(JsonBody, KeysInByteOrderAndExactEscaping) {
    struct Case {
        std::string value;
        std::string written;
    };
    const Case cases[] = {
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\xc3\xa9", "\"\xc3\xa9\""},  // é stays raw UTF-8
        {"l1\nl2", R"("l1\nl2")"},
        {"\b\f\r\t", R"("\b\f\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"/<>&'", R"("/<>&'")"},
        {"\xe2\x80\xa8\xf0\x9f\x94\x92", "\"\xe2\x80\xa8\xf0\x9f\x94\x92\""},
    };
    for (const auto& c : cases) {
        JsonBody body;
        body.add("k", c.value);
        EXPECT_EQ(body.dump(), "{\"k\":" + c.written + "}") << c.written;
    }

    JsonBody ordered;
    ordered.add("username", "u").add("password", "p").add("email", "e");
    EXPECT_EQ(ordered.dump(), R"({"email":"e","password":"p","username":"u"})");

    JsonBody mixed;
    mixed.add("recipient_email", "r").add("filesize", std::uint64_t{12000000}).add("filename", "f.cry");
    EXPECT_EQ(mixed.dump(), R"({"filename":"f.cry","filesize":12000000,"recipient_email":"r"})");

    // Byte order: upper case before lower case, and bytes above 0x7f last.
    JsonBody bytes;
    bytes.add("\xc3\xa9", "1").add("b", "2").add("B", "3").add("_", "4");
    EXPECT_EQ(bytes.dump(), "{\"B\":\"3\",\"_\":\"4\",\"b\":\"2\",\"\xc3\xa9\":\"1\"}");

    JsonBody broken;
    broken.add("k", "\xff");
    EXPECT_FALSE(broken.dump().has_value());
}

TEST_F(ApiClientTest, EscapedValuesArriveAsWritten) {
    auto client = anonymous();
    ASSERT_TRUE(request_forgot_password(client, "q\"u\\o\n\xc3\xa9\x1f\x7f", "en"));
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(FakeService::body_of(log[0]), "{\"email\":\"q\\\"u\\\\o\\n\xc3\xa9\\u001f\x7f\",\"language\":\"en\"}");
    EXPECT_EQ(log[0]["json"]["email"], "q\"u\\o\n\xc3\xa9\x1f\x7f");
}

TEST_F(ApiClientTest, TextThatIsNotUtf8SendsNothing) {
    auto client = anonymous();
    auto r = request_forgot_password(client, "\xc3(", "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiNetworkError);
    EXPECT_TRUE(svc().requests().empty());
}

TEST_F(ApiClientTest, ProtectedRequestWithoutTokenSendsNothing) {
    auto client = anonymous();
    auto r = request_change_password(client, "old", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiNotAuthenticated);

    auto g = history(client);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), ErrorKind::ApiNotAuthenticated);
    EXPECT_TRUE(svc().requests().empty());
}

TEST_F(ApiClientTest, StoredTokenIsSentAsIsEvenWhenExpired) {
    const std::string expired = corvalen_test::jwt_expiring_at(1000);
    auto client = with_token(expired);
    auto r = request_change_password(client, "old", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiTokenExpired);  // the service decides
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["path"], "/auth/api/protected/change_password.php");
    EXPECT_EQ(FakeService::header_values(log[0], "Authorization"), std::vector<std::string>{"Bearer " + expired});
}

TEST_F(ApiClientTest, StatusDecidesSuccess) {
    struct Case {
        int status;
        bool success;
    };
    // A body the mapper would turn into a known code shows the mapper ran.
    for (auto c :
         {Case{200, true}, Case{204, true}, Case{299, true}, Case{300, false}, Case{404, false}, Case{500, false}}) {
        svc().set_script({{"rules",
                           {{{"path", "/auth/api/forgot_password.php"},
                             {"status", c.status},
                             {"body", c.status == 204 ? "" : R"({"error":"AUTH_REQUIRED"})"}}}}});
        auto client = anonymous();
        auto r = request_forgot_password(client, "a@b.c", "en");
        EXPECT_EQ(r.has_value(), c.success) << c.status;
        if (!c.success && !r) {
            EXPECT_EQ(r.error(), ErrorKind::ApiNotAuthenticated) << c.status;
        }
    }
}

TEST_F(ApiClientTest, RedirectChainOfTenIsFollowedEleventhFails) {
    for (int count : {10, 11}) {
        svc().clear_requests();
        svc().set_script({{"rules", {{{"path", "/auth/api/forgot_password.php"}, {"redirect", {{"count", count}}}}}}});
        auto client = anonymous();
        auto r = request_forgot_password(client, "a@b.c", "en");
        auto log = svc().requests();
        if (count == 10) {
            EXPECT_TRUE(r) << "chain of 10";
            ASSERT_EQ(log.size(), 11u);
            // 307 keeps method and body to the end of the chain.
            EXPECT_EQ(FakeService::body_of(log.back()), R"({"email":"a@b.c","language":"en"})");
            EXPECT_EQ(log.back()["status"], 200);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), ErrorKind::ApiNetworkError);
            EXPECT_EQ(log.size(), 11u);  // the eleventh redirect is not followed
        }
    }
}

// Which requests a redirect may take where, and with what.
TEST_F(ApiClientTest, RedirectsLeaveTheOriginOnlyAsBodilessGets) {
    enum class Call { ChangePassword, Login, History };
    struct Case {
        Call call;
        std::string host;  // of the redirect target
        int status;
        bool followed;
    };
    const std::string other = "localhost";  // the same server under another name: a second origin
    const Case cases[] = {
        {Call::ChangePassword, "127.0.0.1", 307, true},
        {Call::ChangePassword, "127.0.0.1", 308, true},
        {Call::Login, "127.0.0.1", 308, true},
        {Call::History, "127.0.0.1", 307, true},
        {Call::ChangePassword, other, 307, false},
        {Call::ChangePassword, other, 308, false},
        {Call::Login, other, 307, false},
        {Call::Login, other, 308, false},
        {Call::Login, other, 302, false},
        {Call::Login, other, 303, false},
        {Call::History, other, 307, true},
        {Call::History, other, 302, true},
    };
    const std::map<Call, std::string> paths = {{Call::ChangePassword, "/auth/api/protected/change_password.php"},
                                               {Call::Login, "/auth/api/login.php"},
                                               {Call::History, "/auth/api/protected/file_transfer_history.php"}};
    for (const auto& c : cases) {
        const std::string& path = paths.at(c.call);
        SCOPED_TRACE(path + " " + std::to_string(c.status) + " to " + c.host);
        svc().clear_requests();
        (void)delete_session_token();
        svc().set_script(
            {{"rules", {{{"path", path}, {"redirect", {{"count", 1}, {"host", c.host}, {"status", c.status}}}}}}});
        std::optional<TavrinError> error;
        if (c.call == Call::ChangePassword) {
            auto client = with_token(kToken);
            auto r = request_change_password(client, "wrong", "new");
            if (!r) error = r.error();
        } else if (c.call == Call::Login) {
            auto client = anonymous();
            auto r = request_login(client, "alice@example.com", "Secret-Pass-1");
            if (!r) error = r.error();
        } else {
            auto client = with_token(kToken);
            auto r = history(client);
            if (!r) error = r.error();
        }
        auto log = svc().requests();
        if (!c.followed) {
            ASSERT_TRUE(error);
            EXPECT_EQ(*error, ErrorKind::ApiNetworkError);
            EXPECT_EQ(log.size(), 1u);  // nothing reached the other origin
            EXPECT_FALSE(load_session_token());
            continue;
        }
        // The change of password is refused by the service, the others succeed.
        EXPECT_TRUE(!error || *error != ErrorKind::ApiNetworkError);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(FakeService::header_values(log[1], "Host")[0], c.host + ":" + std::to_string(svc().port()));
        const bool protected_call = c.call != Call::Login;
        const bool same_origin = c.host == "127.0.0.1";
        EXPECT_EQ(FakeService::header_values(log[1], "Authorization").size(), protected_call && same_origin ? 1u : 0u);
        // 307 and 308 keep the method and the body.
        EXPECT_EQ(log[1]["method"], log[0]["method"]);
        EXPECT_EQ(FakeService::body_of(log[1]), FakeService::body_of(log[0]));
    }
    (void)delete_session_token();
}

// A redirect that would send a request again as a GET without its body:
// the GET's answer must not pass for the answer to the request.
TEST_F(ApiClientTest, RedirectsThatDropABodyFail) {
    for (int status : {301, 302, 303}) {
        SCOPED_TRACE(status);
        svc().clear_requests();
        svc().set_script({{"rules",
                           {{{"path", "/auth/api/forgot_password.php"},
                             {"redirect", {{"status", status}, {"to", "/api/versions.php"}}}}}}});
        auto client = anonymous();
        auto r = request_forgot_password(client, "a@b.c", "en");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ErrorKind::ApiNetworkError);
        EXPECT_EQ(svc().requests().size(), 1u);
    }
    // A request without a body still follows them.
    svc().clear_requests();
    svc().set_script({{"rules",
                       {{{"path", "/auth/api/protected/file_transfer_history.php"},
                         {"redirect", {{"count", 1}, {"status", 302}}}}}}});
    auto client = with_token(kToken);
    auto followed = history(client);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(svc().requests().size(), 2u);
}

TEST_F(ApiClientTest, RedirectToPlainHttpIsRefused) {
    svc().set_script(
        {{"rules",
          {{{"path", "/auth/api/forgot_password.php"},
            {"redirect", {{"location", "http://127.0.0.1:" + std::to_string(svc().port()) + "/__hop/0/x"}}}}}}});
    auto client = anonymous();
    auto r = request_forgot_password(client, "a@b.c", "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiNetworkError);
    EXPECT_EQ(svc().requests().size(), 1u);
}

TEST_F(ApiClientTest, TransportFailuresAreNetworkErrorsAndOnlyLoginSaysSo) {
    auto unknown_ca = svc().endpoint();
    unknown_ca.transport.ca_file = svc().other_ca_file();
    auto refused = svc().endpoint();
    refused.auth_base = "https://127.0.0.1:1/auth/api";

    for (const auto* endpoint : {&unknown_ca, &refused}) {
        auto client = create_anonymous_api_client(*endpoint);
        testing::internal::CaptureStderr();
        auto login = request_login(client, "alice@example.com", "Secret-Pass-1");
        std::string login_err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(login);
        EXPECT_EQ(login.error(), ErrorKind::ApiNetworkError);
        EXPECT_TRUE(login_err.starts_with("[tavrin-core] Login network error: ")) << login_err;
        EXPECT_EQ(std::count(login_err.begin(), login_err.end(), '\n'), 1) << login_err;
        EXPECT_TRUE(login_err.ends_with("\n"));
        EXPECT_EQ(login_err.find("Secret-Pass-1"), std::string::npos);

        testing::internal::CaptureStderr();
        auto other = request_forgot_password(client, "a@b.c", "en");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error(), ErrorKind::ApiNetworkError);
    }
    EXPECT_FALSE(load_session_token());
}

// curl judges the speed over a window of a few seconds, so a one-second
// stall limit fires after about six seconds of silence.
TEST_F(ApiClientTest, SilentServiceTimesOut) {
    auto endpoint = svc().endpoint();
    endpoint.transport.stall_timeout_s = 1;
    svc().set_script({{"rules", {{{"path", "/auth/api/forgot_password.php"}, {"delay", 20}}}}});
    auto client = create_anonymous_api_client(endpoint);
    auto start = std::chrono::steady_clock::now();
    auto r = request_forgot_password(client, "a@b.c", "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiNetworkError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(ApiClientTest, ReplyBodyThatStallsIsNotReceived) {
    auto endpoint = svc().endpoint();
    endpoint.transport.stall_timeout_s = 1;
    svc().set_script({{"rules", {{{"path", "/auth/api/login.php"}, {"json", {{"token", "t"}}}, {"stall_body", 20}}}}});
    auto client = create_anonymous_api_client(endpoint);
    auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    auto login = request_login(client, "alice@example.com", "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error(), ErrorKind::ApiInvalidResponse);  // the reply came, its body did not
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(ApiClientTest, OversizedReplyIsNotReceived) {
    auto user = json{{"username", "u"}, {"email", "e"}, {"storage_plan", "free"}};
    svc().set_script({{"rules",
                       {{{"path", "/auth/api/login.php"},
                         {"json", {{"token", kToken}, {"user", user}, {"smsCredit", 1}}},
                         {"pad_to", 9 << 20}}}}});
    auto client = anonymous();
    auto r = request_login(client, "alice@example.com", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiInvalidResponse);
    EXPECT_FALSE(load_session_token());

    // The same reply under the cap is accepted.
    svc().set_script({{"rules",
                       {{{"path", "/auth/api/login.php"},
                         {"json", {{"token", kToken}, {"user", user}, {"smsCredit", 1}}},
                         {"pad_to", 1 << 20}}}}});
    EXPECT_TRUE(request_login(client, "alice@example.com", "x"));
    EXPECT_TRUE(delete_session_token());
}

TEST_F(ApiClientTest, TokenWithControlCharactersIsNotSent) {
    for (const std::string& bad :
         std::vector<std::string>{"abc\r\nX-Injected: 1", std::string("a\0b", 3), "tab\tis fine", "del\x7f"}) {
        svc().clear_requests();
        auto client = with_token(bad);
        auto r = request_change_password(client, "a", "b");
        ASSERT_FALSE(r);
        if (bad.starts_with("tab")) {
            EXPECT_EQ(svc().requests().size(), 1u);
        } else {
            EXPECT_EQ(r.error(), ErrorKind::ApiNetworkError);
            EXPECT_TRUE(svc().requests().empty());
        }
    }
}

TEST_F(ApiClientTest, ConnectionClosedWithoutReply) {
    svc().set_script({{"rules", {{{"path", "/auth/api/verify_reset_code.php"}, {"close", true}}}}});
    auto client = anonymous();
    auto r = request_verify_reset_code(client, "a@b.c", "1", "n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiNetworkError);
}

// Bodiless requests share a connection; each request with a body has one of
// its own, so that libcurl never sends it again after a kept-alive
// connection turns out closed.
TEST_F(ApiClientTest, OnlyBodilessRequestsReuseAConnection) {
    auto client = with_token(kToken);
    ASSERT_TRUE(history(client));
    ASSERT_TRUE(history(client));
    ASSERT_TRUE(request_forgot_password(client, "a@b.c", "en"));
    ASSERT_TRUE(request_forgot_password(client, "a@b.c", "en"));
    auto other = with_token(kToken);
    ASSERT_TRUE(history(other));
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0]["connection"], log[1]["connection"]);
    std::set<int> connections;
    for (std::size_t i = 1; i < log.size(); ++i) connections.insert(log[i]["connection"].get<int>());
    EXPECT_EQ(connections.size(), 4u);
    EXPECT_EQ(log[2]["on_connection"], 1);
    EXPECT_EQ(log[3]["on_connection"], 1);
}

TEST_F(ApiClientTest, RequestWithABodyIsNeverSentTwice) {
    // The service closes every kept-alive connection before it answers.
    svc().set_script({{"rules",
                       {{{"path", "/auth/api/forgot_password.php"}, {"close", true}, {"reused_only", true}},
                        {{"path", "/auth/api/verify_reset_code.php"}, {"close", true}, {"times", 1}}}}});
    auto client = with_token(kToken);
    ASSERT_TRUE(history(client));
    EXPECT_TRUE(request_forgot_password(client, "a@b.c", "en"));
    // A connection dropped before the reply is a failure, not a second try.
    auto dropped = request_verify_reset_code(client, "alice@example.com", "123456", "n");
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error(), ErrorKind::ApiNetworkError);
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1]["path"], "/auth/api/forgot_password.php");
    EXPECT_EQ(log[1]["on_connection"], 1);
    EXPECT_EQ(log[2]["path"], "/auth/api/verify_reset_code.php");
}

TEST(ApiTransport, DeadlineGrowsWithTheBody) {
    TransportSettings slow_rate;
    slow_rate.slowest_body_bytes_per_s = 0;
    struct Case {
        const TransportSettings* settings;
        std::size_t body;
        std::chrono::milliseconds deadline;
    };
    const TransportSettings defaults;
    const Case cases[] = {
        {&defaults, 0, std::chrono::seconds(90)},
        {&defaults, 100, std::chrono::milliseconds(90'003)},
        {&defaults, 5u << 20, std::chrono::seconds(90 + 160)},
        {&defaults, 64u << 20, std::chrono::seconds(90 + 2048)},
        {&slow_rate, 64u << 20, std::chrono::seconds(90)},
    };
    for (const auto& c : cases) EXPECT_EQ(request_deadline(*c.settings, c.body), c.deadline) << c.body;
}

// A reply that never stalls yet never ends: 2 bytes a second for a minute.
TEST_F(ApiClientTest, TricklingReplyEndsAtTheRequestDeadline) {
    auto endpoint = svc().endpoint();
    endpoint.transport.request_timeout = std::chrono::seconds(2);
    auto user = json{{"username", "u"}, {"email", "e"}, {"storage_plan", "free"}};
    svc().set_script({{"rules",
                       {{{"path", "/auth/api/login.php"},
                         {"json", {{"token", kToken}, {"user", user}, {"smsCredit", 1}}},
                         {"trickle", {{"bytes_per_s", 2}, {"seconds", 60}}}},
                        {{"path", "/auth/api/protected/file_transfer_history.php"},
                         {"json", {{"success", true}, {"transfers", json::array()}}},
                         {"trickle", {{"bytes_per_s", 2}, {"seconds", 60}}}}}}});
    for (bool login : {true, false}) {
        auto client = create_api_client_with_token(kToken, endpoint);
        auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        std::optional<TavrinError> error;
        if (login) {
            auto r = request_login(client, "alice@example.com", "x");
            if (!r) error = r.error();
        } else {
            auto r = history(client);
            if (!r) error = r.error();
        }
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(error) << login;
        EXPECT_EQ(*error, ErrorKind::ApiNetworkError) << login;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12)) << login;
        EXPECT_EQ(err.starts_with("[tavrin-core] Login network error: "), login) << err;
    }
    EXPECT_FALSE(load_session_token());
}

TEST_F(ApiClientTest, GetSendsNoBodyAndNoContentType) {
    auto client = with_token(kToken);
    auto r = history(client);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_TRUE(FakeService::header_values(log[0], "Content-Type").empty());
    EXPECT_TRUE(FakeService::body_of(log[0]).empty());
}

TEST(ApiEndpoint, BuiltInBasesShareOneHost) {
    ServiceEndpoint e;
    EXPECT_EQ(e.auth_base, std::string("https://") + std::string(kApiHost) + "/auth/api");
    EXPECT_EQ(e.protected_base(), std::string(kProtectedApiBase));
    EXPECT_EQ(e.transport.ca_file, "/etc/ssl/certs/ca-certificates.crt");
    ApiClient c(std::nullopt, e);
    EXPECT_EQ(c.url(ApiBase::Auth, "/login.php"), e.auth_base + "/login.php");
    EXPECT_EQ(c.url(ApiBase::Protected, "/send_sms.php"), e.auth_base + "/protected/send_sms.php");
}

TEST_F(ApiClientTest, StandardProxyVariablesAreHonoured) {
    // A proxy that refuses connections makes every request fail, unless the
    // host is listed in NO_PROXY.
    setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
    {
        auto client = anonymous();
        auto r = request_forgot_password(client, "a@b.c", "en");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), ErrorKind::ApiNetworkError);
    }
    setenv("NO_PROXY", "127.0.0.1", 1);
    {
        auto client = anonymous();
        EXPECT_TRUE(request_forgot_password(client, "a@b.c", "en"));
    }
    corvalen_test::neutralise_proxies();
    EXPECT_EQ(svc().requests().size(), 1u);
}

TEST_F(ApiClientTest, LoginNetworkErrorLineCarriesNoProxyAddress) {
    // curl names the proxy it refuses in its message, password and all, and
    // no cutting survives every password: the line names the variable.
    struct Case {
        const char* variable;
        const char* proxy;
        std::vector<const char*> hidden;
    };
    const Case cases[] = {
        {"https_proxy", "gopher://user:Pw-1@host:1", {"Pw-1", "user", "host"}},
        {"https_proxy", "http://us er:Pw@2@127.0.0.1:1", {"Pw@2", "us er", "127.0.0.1"}},
        {"https_proxy", "gopher://user:Pw/3@host:1", {"Pw/3", "user", "host"}},
        {"https_proxy", "ftp://us%40er:Pw-4@127.0.0.1:1/a@b", {"Pw-4", "us%40er", "127.0.0.1"}},
        {"https_proxy", "gopher://\"user:Pw-5@host:1", {"Pw-5", "user", "host"}},
        {"https_proxy", "http://user:Hunter'2024@proxy.corp:99999", {"Hunter", "2024", "user", "proxy.corp", "99999"}},
        {"HTTPS_PROXY", "http://user:Hunter\"2024@proxy.corp:99999", {"Hunter", "2024", "user", "proxy.corp"}},
        {"ALL_PROXY", "http://u:s'e\"cret@127.0.0.1:1", {"s'e", "cret", "127.0.0.1"}},
    };
    unsetenv("NO_PROXY");
    unsetenv("no_proxy");
    for (const auto& c : cases) {
        corvalen_test::neutralise_proxies();
        unsetenv("NO_PROXY");
        unsetenv("no_proxy");
        setenv(c.variable, c.proxy, 1);
        auto client = anonymous();
        testing::internal::CaptureStderr();
        auto login = request_login(client, "alice@example.com", "Secret-Pass-1");
        std::string line = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(login) << c.proxy;
        EXPECT_EQ(login.error(), ErrorKind::ApiNetworkError) << c.proxy;
        EXPECT_TRUE(line.starts_with("[tavrin-core] Login network error: ")) << line;
        EXPECT_NE(line.find(std::string("(proxy from ") + c.variable + ")"), std::string::npos) << line;
        for (const char* hidden : c.hidden) EXPECT_EQ(line.find(hidden), std::string::npos) << hidden << ": " << line;
    }
    corvalen_test::neutralise_proxies();
    EXPECT_TRUE(svc().requests().empty());
}

TEST_F(ApiClientTest, LargeBodyIsSentWholeWithoutContinue) {
    const std::string big(3 << 20, 'x');
    auto client = anonymous();
    ASSERT_TRUE(request_forgot_password(client, big, "en"));
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    const std::string expected = R"({"email":")" + big + R"(","language":"en"})";
    EXPECT_EQ(FakeService::header_values(log[0], "Content-Length"),
              std::vector<std::string>{std::to_string(expected.size())});
    EXPECT_TRUE(FakeService::header_values(log[0], "Expect").empty());
    EXPECT_FALSE(log[0]["chunked"].get<bool>());
    EXPECT_EQ(FakeService::body_of(log[0]), expected);
}
