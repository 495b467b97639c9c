#pragma once

// The reply records' field tables: for every member, in declaration order,
// the key under which the page reads it. The reply text and the reply tests'
// key lists both come from these tables; a member without its row stops the
// build.

#include <array>
#include <string_view>
#include <tuple>

#include "gui/commands/account_commands.hpp"
#include "gui/commands/certificate_commands.hpp"
#include "gui/commands/decrypt_commands.hpp"
#include "gui/commands/encrypt_commands.hpp"
#include "gui/commands/file_info_commands.hpp"
#include "gui/commands/settings_commands.hpp"
#include "gui/commands/transfer_commands.hpp"
#include "util/member_count.hpp"

namespace corvalen::gui {

template <class Record, class Member>
struct ReplyField {
    std::string_view key;
    Member Record::*member;
};

template <class Record, class Member>
constexpr ReplyField<Record, Member> field(std::string_view key, Member Record::*member) {
    return {key, member};
}

// Specialised with `static constexpr std::tuple fields` for each reply record.
template <class Record>
struct ReplyRecord {};

template <class Record>
concept HasReplyFields = requires {
    ReplyRecord<Record>::fields;
};

template <>
struct ReplyRecord<SettingsResult> {
    static constexpr std::tuple fields{field("success", &SettingsResult::success),
                                       field("settings", &SettingsResult::settings),
                                       field("errorKey", &SettingsResult::errorKey)};
};

template <>
struct ReplyRecord<CertificateListResult> {
    static constexpr std::tuple fields{field("success", &CertificateListResult::success),
                                       field("certificates", &CertificateListResult::certificates),
                                       field("errorKey", &CertificateListResult::errorKey)};
};

template <>
struct ReplyRecord<CertificateResult> {
    static constexpr std::tuple fields{field("success", &CertificateResult::success),
                                       field("certificate", &CertificateResult::certificate),
                                       field("errorKey", &CertificateResult::errorKey)};
};

template <>
struct ReplyRecord<EncryptResult> {
    static constexpr std::tuple fields{
        field("success", &EncryptResult::success), field("outputPath", &EncryptResult::outputPath),
        field("password", &EncryptResult::password), field("errorKey", &EncryptResult::errorKey),
        field("errorMessage", &EncryptResult::errorMessage)};
};

template <>
struct ReplyRecord<DecryptResult> {
    static constexpr std::tuple fields{
        field("success", &DecryptResult::success), field("outputPath", &DecryptResult::outputPath),
        field("fileName", &DecryptResult::fileName), field("errorKey", &DecryptResult::errorKey),
        field("errorMessage", &DecryptResult::errorMessage)};
};

template <>
struct ReplyRecord<FileInfoResult> {
    static constexpr std::tuple fields{field("version", &FileInfoResult::version),
                                       field("cipherAlgo", &FileInfoResult::cipherAlgo),
                                       field("encryptionMode", &FileInfoResult::encryptionMode),
                                       field("kdfAlgo", &FileInfoResult::kdfAlgo),
                                       field("fileName", &FileInfoResult::fileName),
                                       field("isStreaming", &FileInfoResult::isStreaming),
                                       field("chunkCount", &FileInfoResult::chunkCount),
                                       field("encryptedSize", &FileInfoResult::encryptedSize),
                                       field("supportsCertificate", &FileInfoResult::supportsCertificate)};
};

template <>
struct ReplyRecord<StatusResult> {
    static constexpr std::tuple fields{field("success", &StatusResult::success),
                                       field("errorKey", &StatusResult::errorKey)};
};

template <>
struct ReplyRecord<AuthStatusResult> {
    static constexpr std::tuple fields{field("success", &AuthStatusResult::success),
                                       field("isAuthenticated", &AuthStatusResult::isAuthenticated),
                                       field("tokenStatus", &AuthStatusResult::tokenStatus),
                                       field("timeRemainingSeconds", &AuthStatusResult::timeRemainingSeconds),
                                       field("errorKey", &AuthStatusResult::errorKey)};
};

template <>
struct ReplyRecord<StoredCredentialsResult> {
    static constexpr std::tuple fields{field("success", &StoredCredentialsResult::success),
                                       field("hasCredentials", &StoredCredentialsResult::hasCredentials),
                                       field("email", &StoredCredentialsResult::email),
                                       field("errorKey", &StoredCredentialsResult::errorKey)};
};

template <>
struct ReplyRecord<StoredCredentialsWithPasswordResult> {
    using R = StoredCredentialsWithPasswordResult;
    static constexpr std::tuple fields{field("success", &R::success), field("hasCredentials", &R::hasCredentials),
                                       field("email", &R::email), field("password", &R::password),
                                       field("errorKey", &R::errorKey)};
};

template <>
struct ReplyRecord<LoginResult> {
    static constexpr std::tuple fields{field("success", &LoginResult::success), field("user", &LoginResult::user),
                                       field("errorKey", &LoginResult::errorKey)};
};

template <>
struct ReplyRecord<TransferEntry> {
    static constexpr std::tuple fields{field("id", &TransferEntry::id),
                                       field("recipientEmail", &TransferEntry::recipientEmail),
                                       field("originalFilename", &TransferEntry::originalFilename),
                                       field("expiresAt", &TransferEntry::expiresAt),
                                       field("downloadedAt", &TransferEntry::downloadedAt),
                                       field("fileDeletedAt", &TransferEntry::fileDeletedAt),
                                       field("status", &TransferEntry::status),
                                       field("isPresent", &TransferEntry::isPresent),
                                       field("isActive", &TransferEntry::isActive)};
};

template <>
struct ReplyRecord<TransferHistoryResult> {
    static constexpr std::tuple fields{
        field("success", &TransferHistoryResult::success), field("transfers", &TransferHistoryResult::transfers),
        field("storageUsed", &TransferHistoryResult::storageUsed), field("errorKey", &TransferHistoryResult::errorKey)};
};

template <>
struct ReplyRecord<DeleteTransferResult> {
    static constexpr std::tuple fields{field("success", &DeleteTransferResult::success),
                                       field("storageUsed", &DeleteTransferResult::storageUsed),
                                       field("errorKey", &DeleteTransferResult::errorKey)};
};

template <>
struct ReplyRecord<SendSmsResult> {
    static constexpr std::tuple fields{field("success", &SendSmsResult::success),
                                       field("creditsRemaining", &SendSmsResult::creditsRemaining),
                                       field("errorKey", &SendSmsResult::errorKey)};
};

template <>
struct ReplyRecord<UploadResult> {
    static constexpr std::tuple fields{
        field("success", &UploadResult::success), field("transferId", &UploadResult::transferId),
        field("expiresAt", &UploadResult::expiresAt), field("storageUsed", &UploadResult::storageUsed),
        field("errorKey", &UploadResult::errorKey)};
};

template <>
struct ReplyRecord<TransferLimits> {
    static constexpr std::tuple fields{field("maxFilesFree", &TransferLimits::maxFilesFree),
                                       field("maxFilesPlix", &TransferLimits::maxFilesPlix),
                                       field("maxSizeFree", &TransferLimits::maxSizeFree),
                                       field("maxSizePlix", &TransferLimits::maxSizePlix),
                                       field("expiryHoursFree", &TransferLimits::expiryHoursFree),
                                       field("expiryHoursPlix", &TransferLimits::expiryHoursPlix),
                                       field("storageSizePlix", &TransferLimits::storageSizePlix)};
};

// A record's table, checked whole: as many rows as members, keys distinct.
template <HasReplyFields Record>
constexpr const auto& reply_fields() {
    constexpr auto& fields = ReplyRecord<Record>::fields;
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(fields)>> == tavrin::member_count<Record>(),
                  "every member of a reply record needs its row in the record's table");
    static_assert(std::apply(
                      [](const auto&... f) {
                          const std::array<std::string_view, sizeof...(f)> keys{f.key...};
                          for (std::size_t i = 0; i < keys.size(); ++i)
                              for (std::size_t j = 0; j < i; ++j)
                                  if (keys[i] == keys[j]) return false;
                          return true;
                      },
                      fields),
                  "two fields of a reply record share a key");
    return fields;
}

// The keys of a record's reply, in order.
template <HasReplyFields Record>
constexpr auto reply_keys() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                      reply_fields<Record>());
}

}  // namespace corvalen::gui
