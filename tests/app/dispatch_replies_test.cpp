// Reply records: every key present, in declared order, absent values as null.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/dispatch/replies.hpp"
#include "settings_fixture.hpp"

namespace corvalen::gui {
namespace {

std::vector<std::string> keys_of(const ReplyJson& j) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

using Keys = std::vector<std::string>;

TEST(ReplyRecords, KeysInDeclaredOrderWithStatusFirstAndErrorLast) {
    const std::vector<std::tuple<const char*, ReplyJson, Keys>> cases = {
        {"SettingsResult", to_json(SettingsResult{}), {"success", "settings", "errorKey"}},
        {"CertificateListResult", to_json(CertificateListResult{}), {"success", "certificates", "errorKey"}},
        {"CertificateResult", to_json(CertificateResult{}), {"success", "certificate", "errorKey"}},
        {"StatusResult", to_json(StatusResult{}), {"success", "errorKey"}},
        {"AuthStatusResult",
         to_json(AuthStatusResult{}),
         {"success", "isAuthenticated", "tokenStatus", "timeRemainingSeconds", "errorKey"}},
        {"StoredCredentialsResult",
         to_json(StoredCredentialsResult{}),
         {"success", "hasCredentials", "email", "errorKey"}},
        {"StoredCredentialsWithPasswordResult",
         to_json(StoredCredentialsWithPasswordResult{}),
         {"success", "hasCredentials", "email", "password", "errorKey"}},
        {"LoginResult", to_json(LoginResult{}), {"success", "user", "errorKey"}},
        {"TransferHistoryResult",
         to_json(TransferHistoryResult{}),
         {"success", "transfers", "storageUsed", "errorKey"}},
        {"DeleteTransferResult", to_json(DeleteTransferResult{}), {"success", "storageUsed", "errorKey"}},
        {"SendSmsResult", to_json(SendSmsResult{}), {"success", "creditsRemaining", "errorKey"}},
        {"UploadResult", to_json(UploadResult{}), {"success", "transferId", "expiresAt", "storageUsed", "errorKey"}},
        {"EncryptResult", to_json(EncryptResult{}), {"success", "outputPath", "password", "errorKey", "errorMessage"}},
        {"DecryptResult", to_json(DecryptResult{}), {"success", "outputPath", "fileName", "errorKey", "errorMessage"}},
        {"FileInfoResult",
         to_json(FileInfoResult{}),
         {"version", "cipherAlgo", "encryptionMode", "kdfAlgo", "fileName", "isStreaming", "chunkCount",
          "encryptedSize", "supportsCertificate"}},
        {"TransferLimits",
         to_json(TransferLimits{}),
         {"maxFilesFree", "maxFilesPlix", "maxSizeFree", "maxSizePlix", "expiryHoursFree", "expiryHoursPlix",
          "storageSizePlix"}},
        // The settings' keys are their field list's, in its order.
        {"VeduzSettings", to_json(create_default_veduz_settings()), testing::settings_keys()},
        {"UserProfile",
         to_json(UserProfile{}),
         {"isAuthenticated", "username", "email", "lastLoginDate", "smsCredit", "storagePlan", "storagePlanExpiry",
          "storageUsed", "accountState", "saveCredentials", "autoLogin"}},
        {"TransferEntry",
         to_json(TransferEntry{}),
         {"id", "recipientEmail", "originalFilename", "expiresAt", "downloadedAt", "fileDeletedAt", "status",
          "isPresent", "isActive"}},
    };
    for (const auto& [name, json, keys] : cases) EXPECT_EQ(keys_of(json), keys) << name;
}

TEST(ReplyRecords, AbsentValuesAreWrittenAsNull) {
    EXPECT_EQ(to_json(SettingsResult{false, std::nullopt, "settingsSave"}).dump(),
              R"({"success":false,"settings":null,"errorKey":"settingsSave"})");
    EXPECT_EQ(
        to_json(EncryptResult{false, "", "", "fileNotFound", "File not found"}).dump(),
        R"({"success":false,"outputPath":"","password":"","errorKey":"fileNotFound","errorMessage":"File not found"})");
    EXPECT_EQ(to_json(create_default_veduz_settings()).dump(),
              R"({"cipherAlgo":"AES-GCM_AAD_256","pbkdfAlgo":"PBKDF2","encryptionMode":"PASSWORD",)"
              R"("encryptedFileFormat":"cry","myIdSerialNumber":null,"myIdCommonName":null,)"
              R"("myIdIssuerOrganization":null,"myIdIssuerCountry":null,"myIdIssuerName":null,)"
              R"("myIdStorage":{"type":"unknown"},"allowEncryptionWithoutSenderCert":false,"myLanguage":"en"})");
    UserProfile p;
    p.isAuthenticated = true;
    p.storagePlan = StoragePlan::PlixYear;
    p.accountState = AccountState::Verified;
    EXPECT_EQ(to_json(LoginResult{true, p, std::nullopt}).dump(),
              R"({"success":true,"user":{"isAuthenticated":true,"username":"","email":"","lastLoginDate":null,)"
              R"("smsCredit":0,"storagePlan":"plix_year","storagePlanExpiry":null,"storageUsed":0,)"
              R"("accountState":"verified","saveCredentials":false,"autoLogin":false},"errorKey":null})");
    EXPECT_EQ(
        to_json(UploadResult{true, "t1", "2030-01-01T00:00:00Z", std::nullopt, std::nullopt}).dump(),
        R"({"success":true,"transferId":"t1","expiresAt":"2030-01-01T00:00:00Z","storageUsed":null,"errorKey":null})");
}

}  // namespace
}  // namespace corvalen::gui
