// History, deletion and SMS against the local HTTPS test service, and the
// transfer error table shared with the uploads.
#include <gtest/gtest.h>

#include "api/transfer.hpp"
#include "api/upload.hpp"
#include "service_test_fixture.hpp"

using namespace tavrin;
using namespace tavrin::api;
using corvalen_test::FakeService;
using corvalen_test::kProt;
using corvalen_test::kToken;
using json = nlohmann::json;

namespace {

// The fixture adds the endpoint prefix in one place, so the tables below name just the PHP script.
// A canned reply has to be set before the client call that is meant to receive it.
class TransferTest : public corvalen_test::ServiceTest {
protected:
    void reply(const std::string& path, int status, const std::string& body) const {
        reply_at(kProt + path, status, body);
    }
};

}  // namespace

// Each row goes through the history call, including SMS and upload codes that have nothing to do
// with history. That shows the error table does not depend on which endpoint answered.
TEST_F(TransferTest, EveryErrorCodeThenTheStatus) {
    struct Case {
        int status;
        std::string body;
        ErrorKind kind;
    };
    // Codes are matched exactly: "auth_required" and " AUTH_REQUIRED" on a 401 give
    // ApiUnknownError, although the bare status would give ApiNotAuthenticated. The status is used
    // when the body yields no string code, for example with a number, null, an object or HTML. A
    // body with a byte order mark in front or text after the closing brace counts as unreadable,
    // so its NO_CREDITS_SMS is ignored and 404 gives ApiTransferNotFound. Statuses without a
    // mapping, such as 300, 402 and 503, end as ApiUnknownError.
    const Case cases[] = {
        {401, R"({"error":"AUTH_REQUIRED"})", ErrorKind::ApiNotAuthenticated},
        {401, R"({"error":"SERVERR_AUTH_REQUIRED"})", ErrorKind::ApiNotAuthenticated},
        {401, R"({"error":"AUTH_INVALID_CREDENTIALS"})", ErrorKind::ApiInvalidCredentials},
        {401, R"({"error":"AUTH_TOKEN_EXPIRED"})", ErrorKind::ApiTokenExpired},
        {400, R"({"error":"VALIDATION_MISSING_FIELDS"})", ErrorKind::ApiValidationError},
        {400, R"({"error":"SERVERR_VALIDATION_MISSING_FIELDS"})", ErrorKind::ApiValidationError},
        {404, R"({"error":"SERVERR_TRANSFER_NOT_FOUND"})", ErrorKind::ApiTransferNotFound},
        {409, R"({"error":"SERVERR_TRANSFER_NOT_AVAILABLE"})", ErrorKind::ApiTransferNotAvailable},
        {410, R"({"error":"SERVERR_UPLOAD_EXPIRED"})", ErrorKind::ApiUploadExpired},
        {400, R"({"error":"SERVERR_INVALID_CHUNK_INDEX"})", ErrorKind::ApiInvalidChunkIndex},
        {400, R"({"error":"SERVERR_INCOMPLETE_UPLOAD"})", ErrorKind::ApiIncompleteUpload},
        {400, R"({"error":"INVALID_ENCRYPTED_FILE"})", ErrorKind::ApiInvalidEncryptedFile},
        {429, R"({"error":"SERVERR_MAX_FILES_LIMIT_REACHED"})", ErrorKind::ApiMaxFilesLimitReached},
        {507, R"({"error":"SERVERR_STORAGE_QUOTA_EXCEEDED"})", ErrorKind::ApiStorageQuotaExceeded},
        {403, R"({"error":"NO_CREDITS_SMS"})", ErrorKind::ApiNoSmsCredits},
        {400, R"({"error":"INVALID_PHONE_NUMBER"})", ErrorKind::ApiInvalidPhoneNumber},
        {502, R"({"error":"OVH_API_ERROR"})", ErrorKind::ApiSmsSendingFailed},
        {413, R"({"error":"SERVERR_FILE_TOO_LARGE"})", ErrorKind::FileSizeTooBig},
        // The code wins over the status; an unknown code does not fall back.
        {404, R"({"success":false,"error":"NO_CREDITS_SMS","message":"m"})", ErrorKind::ApiNoSmsCredits},
        {500, R"({"error":"SERVERR_TRANSFER_NOT_FOUND"})", ErrorKind::ApiTransferNotFound},
        {403, R"({"error":"QUOTA"})", ErrorKind::ApiUnknownError},
        {401, R"({"error":"auth_required"})", ErrorKind::ApiUnknownError},
        {401, R"({"error":" AUTH_REQUIRED"})", ErrorKind::ApiUnknownError},
        {404, R"({"error":""})", ErrorKind::ApiUnknownError},
        // Account-side codes mean nothing here.
        {403, R"({"error":"EMAIL_NOT_VERIFIED"})", ErrorKind::ApiUnknownError},
        {401, R"({"error_code":"AUTH_REQUIRED"})", ErrorKind::ApiNotAuthenticated},  // from the status
        // No string code: the status decides.
        {400, R"({"error":12})", ErrorKind::ApiValidationError},
        {401, R"({"error":null})", ErrorKind::ApiNotAuthenticated},
        {403, R"(["NO_CREDITS_SMS"])", ErrorKind::ApiNoSmsCredits},
        {404, "<html><body>Not Found</body></html>", ErrorKind::ApiTransferNotFound},
        {410, "", ErrorKind::ApiUploadExpired},
        {413, "Request Entity Too Large", ErrorKind::FileSizeTooBig},
        {429, R"({"error":{"code":"X"}})", ErrorKind::ApiMaxFilesLimitReached},
        {404, "\xEF\xBB\xBF{\"error\":\"NO_CREDITS_SMS\"}", ErrorKind::ApiTransferNotFound},
        {404, R"({"error":"NO_CREDITS_SMS"} x)", ErrorKind::ApiTransferNotFound},
        {500, "", ErrorKind::ApiUnknownError},
        {503, "<html>busy</html>", ErrorKind::ApiUnknownError},
        {300, "", ErrorKind::ApiUnknownError},
        {402, "{}", ErrorKind::ApiUnknownError},
    };
    for (const auto& c : cases) {
        reply("/file_transfer_history.php", c.status, c.body);
        auto api = client();
        auto r = fetch_transfer_history(api);
        // The fatal check has to come first, because r.error() has meaning only on a failed
        // result. The status and body are printed since the rows share one assertion line.
        ASSERT_FALSE(r) << c.status << " " << c.body;
        EXPECT_EQ(r.error(), c.kind) << c.status << " " << c.body << " gave " << get_error_key(r.error());
    }
}

// The code and the status are chosen to disagree. Reading the code would give ApiNoSmsCredits, so
// ApiTransferNotFound proves that the 404 decided. The padding target is 9 << 20, or 9437184
// bytes.
TEST_F(TransferTest, ErrorBodyThatDoesNotArriveWholeFallsBackToTheStatus) {
    // Valid JSON naming a code, but larger than the client receives.
    svc().set_script({{"rules",
                       {{{"path", kProt + "/file_transfer_delete.php"},
                         {"status", 404},
                         {"json", {{"error", "NO_CREDITS_SMS"}}},
                         {"pad_to", 9 << 20}}}}});
    auto api = client();
    auto r = delete_file_transfer(api, "t1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiTransferNotFound);
}

// The three calls share the rule that a client without a token fails before any network traffic.
TEST_F(TransferTest, WithoutTokenNothingIsSent) {
    auto api = create_anonymous_api_client(svc().endpoint());
    auto h = fetch_transfer_history(api);
    auto d = delete_file_transfer(api, "t1");
    auto s = send_password_sms(api, "+33600000000", "pw", "fr");
    ASSERT_FALSE(h);
    ASSERT_FALSE(d);
    ASSERT_FALSE(s);
    EXPECT_EQ(h.error(), ErrorKind::ApiNotAuthenticated);
    EXPECT_EQ(d.error(), ErrorKind::ApiNotAuthenticated);
    EXPECT_EQ(s.error(), ErrorKind::ApiNotAuthenticated);
    // A 401 from the service would map to the same ErrorKind, so the checks above cannot tell a
    // local refusal from a remote one. The empty request log is what proves that the client
    // stopped by itself.
    EXPECT_TRUE(svc().requests().empty());
}

// The results are discarded because the test looks at what was sent, not at how the service judged
// it. The empty transfer id and the malformed phone number also show that the client passes such
// values on unchecked.
TEST_F(TransferTest, RequestsCarryTheirExactBodiesAndHeaders) {
    auto api = client();
    (void)fetch_transfer_history(api);
    (void)delete_file_transfer(api, "");
    (void)send_password_sms(api, "+33 6\"1", "p\\w\xc3\xa9", "");
    auto log = svc().requests();
    // This must be fatal, since the lines below index the log directly. The entries are expected
    // in call order: history, delete, SMS.
    ASSERT_EQ(log.size(), 3u);

    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], kProt + "/file_transfer_history.php");
    EXPECT_EQ(FakeService::body_of(log[0]), "");
    // A GET without a body must not announce a content type either.
    EXPECT_TRUE(FakeService::header_values(log[0], "Content-Type").empty());
    // Comparing the whole vector also catches a duplicated Authorization header, which a search
    // for one matching value would miss.
    EXPECT_EQ(FakeService::header_values(log[0], "Authorization"), std::vector<std::string>{"Bearer " + kToken});

    EXPECT_EQ(log[1]["path"], kProt + "/file_transfer_delete.php");
    EXPECT_EQ(FakeService::body_of(log[1]), R"({"transfer_id":""})");
    EXPECT_EQ(log[2]["path"], kProt + "/send_sms.php");
    EXPECT_EQ(FakeService::body_of(log[2]),
              "{\"language\":\"\",\"password\":\"p\\\\w\xc3\xa9\",\"phoneNumber\":\"+33 6\\\"1\"}");
    for (int i : {1, 2}) {
        EXPECT_EQ(log[i]["method"], "POST");
        EXPECT_EQ(FakeService::header_values(log[i], "Content-Type"), std::vector<std::string>{"application/json"});
        // Authorization goes before Content-Type on the transfer side.
        auto names = FakeService::header_names(log[i]);
        // A header that is absent gets the position names.size(). A missing Authorization
        // therefore fails the comparison below, and a missing Content-Type is already caught by
        // the check above.
        auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
        EXPECT_LT(pos("Authorization"), pos("Content-Type")) << log[i]["path"];
    }
}

// The transfer list is mandatory and strictly read, while the storage figure is optional. A bad
// list refuses the reply with ApiInvalidResponse, but a bad figure is merely dropped.
TEST_F(TransferTest, HistoryReplies) {
    struct Case {
        std::string body;
        bool ok;
        // The defaults let the refused rows stop after the flag, as neither count nor used is
        // looked at for them.
        std::size_t count = 0;
        std::optional<std::int64_t> used;
    };
    // This is a complete row whose null download time is accepted. One case lists it twice and
    // expects a count of 2, so rows with equal ids are not merged.
    const std::string t1 =
        R"({"id":"t1","recipient_email":"r@x.org","original_filename":"a.cry","expires_at_iso":"2030-01-01T00:00:00Z","downloaded_at_iso":null,"status":"available"})";
    // A storage figure that is fractional, quoted or one above the signed 64-bit maximum
    // (9223372036854775808) reads as none. A transfer may also be an array with its values by
    // position: seven elements are accepted, six are refused. One bad row spoils the whole list,
    // as when a valid t1 is followed by a row with a numeric id.
    const Case cases[] = {
        {R"({"transfers":[],"storage_used":0})", true, 0, 0},
        {R"({"transfers":[]})", true, 0, std::nullopt},
        {R"({"success":true,"transfers":[)" + t1 + "," + t1 + R"(],"storage_used":123456789012})", true, 2,
         123456789012},
        {R"({"transfers":[],"storage_used":1.5})", true, 0, std::nullopt},
        {R"({"transfers":[],"storage_used":"5"})", true, 0, std::nullopt},
        {R"({"transfers":[],"storage_used":9223372036854775808})", true, 0, std::nullopt},
        {R"({"transfers":[["t1","r","a.cry","x",null,null,"expired"]]})", true, 1, std::nullopt},
        {R"({"transfers":null})", false},
        {R"({"storage_used":0})", false},
        {R"({"transfers":{}})", false},
        {R"({"transfers":[)" + t1 +
             R"(,{"id":5,"recipient_email":"r","original_filename":"a","expires_at_iso":"x","status":"s"}]})",
         false},
        {R"({"transfers":[{"id":"t","recipient_email":"r","original_filename":"a","expires_at_iso":"x"}]})", false},
        {R"({"transfers":[["t1","r","a.cry","x",null,null]]})", false},
        {"[]", false},
        {"<html>ok</html>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        reply("/file_transfer_history.php", 200, c.body);
        auto api = client();
        auto r = fetch_transfer_history(api);
        // A refused reply holds no value, so the loop must move on before the dereferences below.
        if (!c.ok) {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), ErrorKind::ApiInvalidResponse) << c.body;
            continue;
        }
        // gtest evaluates the streamed text only when the assertion fails, so r.error() is not
        // called on a successful result.
        ASSERT_TRUE(r) << c.body << " " << get_error_key(r.error());
        EXPECT_EQ(r->transfers.size(), c.count) << c.body;
        // Two optionals are compared here, which keeps a reported 0 apart from a figure that was
        // not reported at all.
        EXPECT_EQ(r->storage_used, c.used) << c.body;
    }
}

// For a deletion, status 200 and a body that parses as JSON are enough; even "null" passes. Plain
// text or an empty body is refused, although the status alone already reported success.
TEST_F(TransferTest, DeleteReplies) {
    struct Case {
        std::string body;
        std::optional<ErrorKind> error;
        std::optional<std::int64_t> used;
    };
    // The figure is taken from "used" inside a storage_info object. A top-level "used" is ignored,
    // and the array [42] is not read by position, so both give a success without a figure.
    const Case cases[] = {
        {"{}", std::nullopt, std::nullopt},
        {R"({"success":false})", std::nullopt, std::nullopt},  // no flag is looked at
        {R"({"storage_info":{"used":42}})", std::nullopt, 42},
        {R"({"storage_info":{"used":1.5}})", std::nullopt, std::nullopt},
        {R"({"storage_info":{}})", std::nullopt, std::nullopt},
        {R"({"storage_info":[42]})", std::nullopt, std::nullopt},
        {R"({"used":42})", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
        {"deleted", ErrorKind::ApiInvalidResponse},
        {"", ErrorKind::ApiInvalidResponse},
    };
    for (const auto& c : cases) {
        reply("/file_transfer_delete.php", 200, c.body);
        auto api = client();
        auto r = delete_file_transfer(api, "t1");
        if (c.error) {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), *c.error) << c.body;
            continue;
        }
        ASSERT_TRUE(r) << c.body;
        // The result's value is itself an optional: an empty one means the deletion worked but no
        // usable storage figure came back.
        EXPECT_EQ(*r, c.used) << c.body;
    }
}

// Unlike deletion, sending depends on the flag: "success" must be the JSON boolean true. The
// string "true", the number 1 and a missing key all give ApiSmsSendingFailed, while text that is
// not JSON gives ApiInvalidResponse.
TEST_F(TransferTest, SmsReplies) {
    struct Case {
        std::string body;
        std::optional<ErrorKind> error;
        std::optional<std::int32_t> credits;
    };
    // An unusable credit count does not turn a sent message into a failure, it only leaves the
    // count empty. The limit is the signed 32-bit range: 2147483647 is kept and 2147483648 is
    // dropped. A value of -1 is handed on as it is.
    const Case cases[] = {
        {R"({"success":true,"credits_remaining":4})", std::nullopt, 4},
        {R"({"success":true})", std::nullopt, std::nullopt},
        {R"({"success":true,"credits_remaining":0})", std::nullopt, 0},
        {R"({"success":true,"credits_remaining":2147483647})", std::nullopt, 2147483647},
        {R"({"success":true,"credits_remaining":-1})", std::nullopt, -1},
        // Outside 32 bits a count would come out wrong (4294967297 as 1): none.
        {R"({"success":true,"credits_remaining":4294967297})", std::nullopt, std::nullopt},
        {R"({"success":true,"credits_remaining":2147483648})", std::nullopt, std::nullopt},
        {R"({"success":true,"credits_remaining":1.5})", std::nullopt, std::nullopt},
        {R"({"success":true,"credits_remaining":"4"})", std::nullopt, std::nullopt},
        {R"({"success":"true","credits_remaining":4})", ErrorKind::ApiSmsSendingFailed},
        {R"({"success":false})", ErrorKind::ApiSmsSendingFailed},
        {R"({"success":1})", ErrorKind::ApiSmsSendingFailed},
        {"{}", ErrorKind::ApiSmsSendingFailed},
        {"[true]", ErrorKind::ApiSmsSendingFailed},
        {"sent", ErrorKind::ApiInvalidResponse},
    };
    for (const auto& c : cases) {
        reply("/send_sms.php", 200, c.body);
        auto api = client();
        auto r = send_password_sms(api, "+33600000000", "pw", "en");
        if (c.error) {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), *c.error) << c.body;
            continue;
        }
        ASSERT_TRUE(r) << c.body;
        EXPECT_EQ(*r, c.credits) << c.body;
    }
}

// Here the test service computes its answers from a credit balance instead of replaying fixed
// bodies, so the order of the calls matters. The first message takes the single credit and reports
// 0 left, and the second is refused. The third is sent with the balance still at 0, yet reports
// the phone number, so that error takes precedence over the missing credit.
TEST_F(TransferTest, ServiceAnswersDriveSms) {
    svc().set_script({{"sms_credits", 1}});
    auto api = client();
    auto first = send_password_sms(api, "+33600000000", "Abc!23", "fr");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 0);
    auto second = send_password_sms(api, "+33600000000", "Abc!23", "fr");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), ErrorKind::ApiNoSmsCredits);
    auto bad = send_password_sms(api, "", "Abc!23", "fr");  // not checked here: the service refuses it
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), ErrorKind::ApiInvalidPhoneNumber);
}

// This follows one transfer through upload, listing and deletion on the same service state, so
// each step relies on the one before it.
TEST_F(TransferTest, UploadedTransferIsListedThenDeleted) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("transfer-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "corvalen_notes.cry";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the upload opens it. The ten bytes written here are the storage figure expected
    // below.
    std::ofstream(file, std::ios::binary) << "0123456789";
    auto api = client();
    auto up = upload_transfer_file(api, file, "dave@example.org", "en");
    // The clean-up comes before the fatal assertion, which would leave the function on a failed
    // upload and keep the directory on disk.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(up) << get_error_key(up.error());

    auto history = fetch_transfer_history(api);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->transfers.size(), 1u);
    // This reference points into history, so history must stay unchanged and in scope while t is
    // used.
    const auto& t = history->transfers[0];
    EXPECT_EQ(t.id, up->transfer_id);
    EXPECT_EQ(t.recipient_email, "dave@example.org");
    EXPECT_EQ(t.original_filename, "corvalen_notes.cry");
    // The expiry given to the uploader and the one in the listing must be the same text, with no
    // reformatting on either path.
    EXPECT_EQ(t.expires_at_iso, up->expires_at_iso);
    EXPECT_FALSE(t.downloaded_at_iso);
    EXPECT_EQ(t.status, "available");
    EXPECT_EQ(history->storage_used, 10);

    auto deleted = delete_file_transfer(api, up->transfer_id);
    ASSERT_TRUE(deleted);
    // Storage goes from 10 back to 0, which shows that the figure is taken after the removal. An
    // empty optional would fail this comparison too.
    EXPECT_EQ(*deleted, 0);
    // Deleting is not silently repeatable: the second attempt with the same id is reported as not
    // found, and a caller that retries has to expect that.
    auto again = delete_file_transfer(api, up->transfer_id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), ErrorKind::ApiTransferNotFound);
    auto after = fetch_transfer_history(api);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->transfers.empty());
}
