// Reply records: every key of the record's table present, in its order,
// absent values as null, written as text the page reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/dispatch/replies.hpp"
#include "settings_fixture.hpp"

namespace corvalen::gui {
namespace {

using testing::reply_json;
using Keys = std::vector<std::string>;

// Checks how reply records turn into JSON: which keys are written, in what order, how absent
// values look, and whether the size computed before writing covers the text. The key table from
// reply_keys is the reference for the records, and both sides are brought to plain lists of names
// so that order counts as well as content. The service's own field table drives the check of a
// history entry. Later tests compare whole texts, so a changed default or key shows there too.
Keys keys_of(const nlohmann::ordered_json& j) {
    Keys keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    return keys;
}

template <class Record>
Keys table_keys() {
    const auto keys = reply_keys<Record>();
    return Keys(keys.begin(), keys.end());
}

// Each record's reply has its table's keys in the table's order; the page
// finds the status first and the error last wherever they are.
template <class... Records>
void expect_table_keys(const std::array<const char*, sizeof...(Records)>& names) {
    // The fold over the comma operator runs the lambda once per record, from left to right. The
    // pack has no index, so i links record and name, and the names must be listed in the order of
    // the template arguments.
    std::size_t i = 0;
    (
        [&] {
            // A record built with no values is enough, because absent members are still written. A
            // writer that left them out would give a shorter list here.
            const Keys written = keys_of(reply_json(Records{}));
            const Keys table = table_keys<Records>();
            EXPECT_EQ(written, table) << names[i];
            // Equal keys become neighbours once sorted. The sort works on a copy because the
            // position checks below need the table's own order.
            Keys sorted = table;
            std::ranges::sort(sorted);
            EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << names[i] << ": a key twice";
            const auto success = std::ranges::find(table, "success");
            // Not each record has a status: TransferLimits is plain data without one, so the
            // position is checked only where the key exists.
            if (success != table.end()) {
                EXPECT_EQ(success, table.begin()) << names[i];
            }
            const auto error_key = std::ranges::find(table, "errorKey");
            // Where a record also has errorMessage, that key follows errorKey, as in the text of
            // EncryptResult below, so errorKey is then not the last.
            if (error_key != table.end() && std::ranges::find(table, "errorMessage") == table.end()) {
                EXPECT_EQ(error_key + 1, table.end()) << names[i];
            }
            ++i;
        }(),
        ...);
}

TEST(ReplyRecords, KeysInTableOrderWithStatusFirstAndErrorLast) {
    expect_table_keys<SettingsResult, CertificateListResult, CertificateResult, StatusResult, AuthStatusResult,
                      StoredCredentialsResult, StoredCredentialsWithPasswordResult, LoginResult, TransferHistoryResult,
                      DeleteTransferResult, SendSmsResult, UploadResult, EncryptResult, DecryptResult, FileInfoResult,
                      TransferLimits, TransferEntry>(
        {"SettingsResult", "CertificateListResult", "CertificateResult", "StatusResult", "AuthStatusResult",
         "StoredCredentialsResult", "StoredCredentialsWithPasswordResult", "LoginResult", "TransferHistoryResult",
         "DeleteTransferResult", "SendSmsResult", "UploadResult", "EncryptResult", "DecryptResult", "FileInfoResult",
         "TransferLimits", "TransferEntry"});
    // The settings' keys are their field list's, in its order; the profile is
    // the core's record.
    EXPECT_EQ(keys_of(reply_json(create_default_veduz_settings())), testing::settings_keys());
    EXPECT_EQ(keys_of(reply_json(UserProfile{})),
              (Keys{"isAuthenticated", "username", "email", "lastLoginDate", "smsCredit", "storagePlan",
                    "storagePlanExpiry", "storageUsed", "accountState", "saveCredentials", "autoLogin"}));
}

// A member of the service's transfer record reaches the page under its
// page key with its value, however many there are: none is copied by hand.
TEST(ReplyRecords, AHistoryEntryCarriesEveryMemberOfTheServicesRecordUnderThePagesKey) {
    tavrin::api::FileTransfer transfer;
    // Each member gets a text made from its own key, so two members swapped on the way would show
    // as wrong values and not pass as merely present.
    tavrin::for_each_field(tavrin::api::kFileTransferFields,
                           [&](const auto& f) { transfer.*(f.member) = "value of " + std::string(f.key); });
    const auto entry = reply_json(make_transfer_entry(transfer));
    tavrin::for_each_field(tavrin::api::kFileTransferFields, [&](const auto& f) {
        // The null default makes a missing key compare unequal instead of throwing.
        EXPECT_EQ(entry.value(std::string(f.write_key()), nlohmann::ordered_json()), "value of " + std::string(f.key))
            << f.key;
    });
    // The two keys beyond the service's fields are isPresent and isActive, checked below.
    EXPECT_EQ(entry.size(), std::tuple_size_v<std::remove_cvref_t<decltype(tavrin::api::kFileTransferFields)>> + 2);

    transfer.status = "expired";
    EXPECT_EQ(reply_json(make_transfer_entry(transfer))["isPresent"], true);
    EXPECT_EQ(reply_json(make_transfer_entry(transfer))["isActive"], false);
}

TEST(ReplyRecords, AbsentValuesAreWrittenAsNull) {
    EXPECT_EQ(reply_text(SettingsResult{false, std::nullopt, "settingsSave"}),
              R"({"success":false,"settings":null,"errorKey":"settingsSave"})");
    // Empty strings stay empty strings in the text; null is written for std::nullopt.
    EXPECT_EQ(
        reply_text(EncryptResult{false, "", "", "fileNotFound", "File not found"}),
        R"({"success":false,"outputPath":"","password":"","errorKey":"fileNotFound","errorMessage":"File not found"})");
    EXPECT_EQ(reply_text(create_default_veduz_settings()),
              R"({"cipherAlgo":"AES-GCM_AAD_256","pbkdfAlgo":"PBKDF2","encryptionMode":"PASSWORD",)"
              R"("encryptedFileFormat":"cry","myIdSerialNumber":null,"myIdCommonName":null,)"
              R"("myIdIssuerOrganization":null,"myIdIssuerCountry":null,"myIdIssuerName":null,)"
              R"("myIdStorage":{"type":"unknown"},"allowEncryptionWithoutSenderCert":false,"myLanguage":"en"})");
    // The enumerators come out as the page's words, such as plix_year for PlixYear. Members left
    // alone show their defaults: empty names, zero counts, false flags, and null for the dates.
    UserProfile p;
    p.isAuthenticated = true;
    p.storagePlan = StoragePlan::PlixYear;
    p.accountState = AccountState::Verified;
    EXPECT_EQ(reply_text(LoginResult{true, p, std::nullopt}),
              R"({"success":true,"user":{"isAuthenticated":true,"username":"","email":"","lastLoginDate":null,)"
              R"("smsCredit":0,"storagePlan":"plix_year","storagePlanExpiry":null,"storageUsed":0,)"
              R"("accountState":"verified","saveCredentials":false,"autoLogin":false},"errorKey":null})");
    EXPECT_EQ(
        reply_text(UploadResult{true, "t1", "2030-01-01T00:00:00Z", std::nullopt, std::nullopt}),
        R"({"success":true,"transferId":"t1","expiresAt":"2030-01-01T00:00:00Z","storageUsed":null,"errorKey":null})");
}

// A reply is written into one block: the bound reply_text reserves holds the
// text of values whose strings escape at their longest.
TEST(ReplyRecords, TheReservedBlockHoldsTheLongestText) {
    // One such byte grows to six characters, so 300 become 1800, while a quote grows to two, so 40
    // become 80.
    const std::string controls(300, '\x01');  // each written as \u0001
    const std::string quotes(40, '"');
    auto fits = [](const auto& value, const char* what) {
        // The check is one-sided: a bound above the real size just reserves more room, while one
        // below it would not hold the text.
        EXPECT_GE(reply_writing::longest(value), reply_text(value).size()) << what;
    };
    fits(EncryptResult{true, controls, quotes, controls, controls}, "encryption");
    fits(EncryptResult{}, "empty encryption");
    fits(StoredCredentialsWithPasswordResult{true, true, controls, quotes, std::nullopt}, "saved login");
    TransferEntry entry{controls, quotes, controls, "", controls, std::nullopt, quotes, true, false};
    // INT64_MIN takes twenty characters with its sign, the longest a signed 64-bit number can be.
    // The empty third entry makes the bound count keys and nulls too.
    fits(TransferHistoryResult{true, {entry, entry, TransferEntry{}}, INT64_MIN, controls}, "history");
    fits(DeleteTransferResult{true, INT64_MAX, std::nullopt}, "deletion");
    UserProfile p;
    p.username = controls;
    p.email = quotes;
    p.smsCredit = -1;
    fits(LoginResult{true, p, controls}, "sign-in");
    fits(SettingsResult{true, create_default_veduz_settings(), controls}, "settings");
}

}  // namespace
}  // namespace corvalen::gui
