// JSON forms of the reply records: every key written, in declared order,
// absent optional values as null.

#include "gui/dispatch/replies.hpp"

#include <algorithm>
#include <concepts>

#include "certs/certificate_json.hpp"
#include "gui/commands/settings_record.hpp"

namespace corvalen::gui {

namespace {

template <class T>
ReplyJson opt(const std::optional<T>& v) {
    return v ? ReplyJson(*v) : ReplyJson(nullptr);
}

ReplyJson settings_value(const std::string& v) { return v; }
ReplyJson settings_value(const std::optional<std::string>& v) { return opt(v); }
ReplyJson settings_value(const tavrin::StorageType& v) { return tavrin::storage_type_to_json(v); }
// Exactly bool: a new member type must not pass through a conversion.
template <std::same_as<bool> Bool>
ReplyJson settings_value(Bool v) {
    return v;
}

}  // namespace

ReplyJson to_json(const VeduzSettings& s) {
    ReplyJson j = ReplyJson::object();
    visit_settings_fields(s,
                          [&j](std::string_view k, const auto& member) { j[std::string(k)] = settings_value(member); });
    return j;
}

ReplyJson to_json(const SettingsResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["settings"] = r.settings ? to_json(*r.settings) : ReplyJson(nullptr);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const CertificateListResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["certificates"] = ReplyJson::array();
    for (const auto& c : r.certificates) {
        ReplyJson entry = tavrin::certificate_detail_to_json(c);
        if (std::ranges::find(r.keyLockedIds, c.id) != r.keyLockedIds.end()) entry["keyLocked"] = true;
        j["certificates"].push_back(std::move(entry));
    }
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const CertificateResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["certificate"] = r.certificate ? tavrin::certificate_detail_to_json(*r.certificate) : ReplyJson(nullptr);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const EncryptResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["outputPath"] = r.outputPath;
    j["password"] = r.password;
    j["errorKey"] = opt(r.errorKey);
    j["errorMessage"] = opt(r.errorMessage);
    return j;
}

ReplyJson to_json(const DecryptResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["outputPath"] = r.outputPath;
    j["fileName"] = r.fileName;
    j["errorKey"] = opt(r.errorKey);
    j["errorMessage"] = opt(r.errorMessage);
    return j;
}

ReplyJson to_json(const FileInfoResult& r) {
    ReplyJson j = ReplyJson::object();
    j["version"] = r.version;
    j["cipherAlgo"] = r.cipherAlgo;
    j["encryptionMode"] = r.encryptionMode;
    j["kdfAlgo"] = opt(r.kdfAlgo);
    j["fileName"] = r.fileName;
    j["isStreaming"] = r.isStreaming;
    j["chunkCount"] = opt(r.chunkCount);
    j["encryptedSize"] = r.encryptedSize;
    j["supportsCertificate"] = r.supportsCertificate;
    return j;
}

ReplyJson to_json(const StatusResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const AuthStatusResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["isAuthenticated"] = r.isAuthenticated;
    j["tokenStatus"] = r.tokenStatus;
    j["timeRemainingSeconds"] = opt(r.timeRemainingSeconds);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const StoredCredentialsResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["hasCredentials"] = r.hasCredentials;
    j["email"] = opt(r.email);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const StoredCredentialsWithPasswordResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["hasCredentials"] = r.hasCredentials;
    j["email"] = opt(r.email);
    j["password"] = opt(r.password);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const LoginResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["user"] = r.user ? to_json(*r.user) : ReplyJson(nullptr);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const TransferEntry& e) {
    ReplyJson j = ReplyJson::object();
    j["id"] = e.id;
    j["recipientEmail"] = e.recipientEmail;
    j["originalFilename"] = e.originalFilename;
    j["expiresAt"] = e.expiresAt;
    j["downloadedAt"] = opt(e.downloadedAt);
    j["fileDeletedAt"] = opt(e.fileDeletedAt);
    j["status"] = e.status;
    j["isPresent"] = e.isPresent;
    j["isActive"] = e.isActive;
    return j;
}

ReplyJson to_json(const TransferHistoryResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["transfers"] = ReplyJson::array();
    for (const auto& t : r.transfers) j["transfers"].push_back(to_json(t));
    j["storageUsed"] = opt(r.storageUsed);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const DeleteTransferResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["storageUsed"] = opt(r.storageUsed);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const SendSmsResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["creditsRemaining"] = opt(r.creditsRemaining);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const UploadResult& r) {
    ReplyJson j = ReplyJson::object();
    j["success"] = r.success;
    j["transferId"] = opt(r.transferId);
    j["expiresAt"] = opt(r.expiresAt);
    j["storageUsed"] = opt(r.storageUsed);
    j["errorKey"] = opt(r.errorKey);
    return j;
}

ReplyJson to_json(const TransferLimits& l) {
    ReplyJson j = ReplyJson::object();
    j["maxFilesFree"] = l.maxFilesFree;
    j["maxFilesPlix"] = l.maxFilesPlix;
    j["maxSizeFree"] = l.maxSizeFree;
    j["maxSizePlix"] = l.maxSizePlix;
    j["expiryHoursFree"] = l.expiryHoursFree;
    j["expiryHoursPlix"] = l.expiryHoursPlix;
    j["storageSizePlix"] = l.storageSizePlix;
    return j;
}

}  // namespace corvalen::gui
