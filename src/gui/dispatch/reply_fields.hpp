/*
 * Ties reply records to constant tables that pair a page key with a member pointer, and walks
 * those tables to read a record. A record takes part by specialising PageReply, and a type
 * specialises Spread when its members should sit directly in the enclosing object. visit_reply
 * looks up the table through reply_fields, reads each member and hands key and value to the
 * caller's visitor. reply_keys runs the same walk over an empty record and keeps the keys, so key
 * list and reply cannot differ in names or order. Row order is therefore part of what the page
 * receives.
 */
#pragma once

// The page's reply records' field tables: for every member, in declaration
// order, the key under which the page reads it. The reply text and the reply
// tests' key lists both come from these tables; a member without its row
// stops the build.

#include <string_view>
#include <type_traits>
#include <vector>

#include "gui/commands/account_commands.hpp"
#include "gui/commands/certificate_commands.hpp"
#include "gui/commands/decrypt_commands.hpp"
#include "gui/commands/encrypt_commands.hpp"
#include "gui/commands/file_info_commands.hpp"
#include "gui/commands/settings_commands.hpp"
#include "gui/commands/transfer_commands.hpp"
#include "gui/runtime/kept_jobs.hpp"
#include "util/field_table.hpp"

namespace corvalen::gui {

using tavrin::field;

// Specialised with `static constexpr auto fields`, a tavrin::field_table, for
// each record the page receives as a reply.
template <class Record>
struct PageReply {};

// True only for a record with its own PageReply specialisation. The primary template is empty, so
// passing an unlisted record to the functions below is refused at the call instead of failing deep
// inside them.
template <class Record>
concept HasReplyFields = requires {
    PageReply<Record>::fields;
};

// A record written into the object that holds it, member by member under
// the written keys of its own table, rather than as an object of its own: a
// service's record handed on to the page under the page's names.
template <class Record>
struct Spread {};

// Tells visit_reply which of two ways to take for a member. It expects the bare type: a const or
// reference form would match the empty primary template and count as not spread.
template <class Member>
concept Spreads = requires {
    Spread<Member>::fields;
};

template <>
struct Spread<tavrin::api::FileTransfer> {
    // A reference to the service's own table, so a field added there reaches the page's replies
    // without a second list to maintain here.
    static constexpr const auto& fields = tavrin::api::kFileTransferFields;
};

template <>
struct PageReply<SettingsResult> {
    // Gives the keys success, settings, errorKey, in that order.
    static constexpr auto fields = tavrin::field_table<SettingsResult>(field("success", &SettingsResult::success),
                                                                       field("settings", &SettingsResult::settings),
                                                                       field("errorKey", &SettingsResult::errorKey));
};

template <>
struct PageReply<CertificateListResult> {
    static constexpr auto fields = tavrin::field_table<CertificateListResult>(
        field("success", &CertificateListResult::success), field("certificates", &CertificateListResult::certificates),
        field("errorKey", &CertificateListResult::errorKey));
};

template <>
struct PageReply<CertificateResult> {
    // The key is the singular "certificate" here and the plural "certificates" in the list reply,
    // so page code cannot read one record as the other.
    static constexpr auto fields = tavrin::field_table<CertificateResult>(
        field("success", &CertificateResult::success), field("certificate", &CertificateResult::certificate),
        field("errorKey", &CertificateResult::errorKey));
};

template <>
struct PageReply<EncryptResult> {
    // "success" has to stay the first row. KeptJobs recognises a successful reply by its text
    // starting with {"success":true, and with another key in front it would treat a finished
    // encryption as a failure and drop the result, generated password included.
    static constexpr auto fields = tavrin::field_table<EncryptResult>(
        field("success", &EncryptResult::success), field("outputPath", &EncryptResult::outputPath),
        field("password", &EncryptResult::password), field("errorKey", &EncryptResult::errorKey),
        field("errorMessage", &EncryptResult::errorMessage));
};

template <>
struct PageReply<DecryptResult> {
    static constexpr auto fields = tavrin::field_table<DecryptResult>(
        field("success", &DecryptResult::success), field("outputPath", &DecryptResult::outputPath),
        field("fileName", &DecryptResult::fileName), field("errorKey", &DecryptResult::errorKey),
        field("errorMessage", &DecryptResult::errorMessage));
};

template <>
struct PageReply<FileInfoResult> {
    // This record has neither success nor errorKey, so code that reads replies in general cannot
    // count on those two keys being there.
    static constexpr auto fields = tavrin::field_table<FileInfoResult>(
        field("version", &FileInfoResult::version), field("cipherAlgo", &FileInfoResult::cipherAlgo),
        field("encryptionMode", &FileInfoResult::encryptionMode), field("kdfAlgo", &FileInfoResult::kdfAlgo),
        field("fileName", &FileInfoResult::fileName), field("isStreaming", &FileInfoResult::isStreaming),
        field("chunkCount", &FileInfoResult::chunkCount), field("encryptedSize", &FileInfoResult::encryptedSize),
        field("supportsCertificate", &FileInfoResult::supportsCertificate));
};

template <>
struct PageReply<StatusResult> {
    static constexpr auto fields = tavrin::field_table<StatusResult>(field("success", &StatusResult::success),
                                                                     field("errorKey", &StatusResult::errorKey));
};

template <>
struct PageReply<AuthStatusResult> {
    static constexpr auto fields = tavrin::field_table<AuthStatusResult>(
        field("success", &AuthStatusResult::success), field("isAuthenticated", &AuthStatusResult::isAuthenticated),
        field("tokenStatus", &AuthStatusResult::tokenStatus),
        field("timeRemainingSeconds", &AuthStatusResult::timeRemainingSeconds),
        field("errorKey", &AuthStatusResult::errorKey));
};

template <>
struct PageReply<StoredCredentialsResult> {
    static constexpr auto fields = tavrin::field_table<StoredCredentialsResult>(
        field("success", &StoredCredentialsResult::success),
        field("hasCredentials", &StoredCredentialsResult::hasCredentials),
        field("email", &StoredCredentialsResult::email), field("errorKey", &StoredCredentialsResult::errorKey));
};

template <>
struct PageReply<StoredCredentialsWithPasswordResult> {
    using R = StoredCredentialsWithPasswordResult;
    // The same keys as StoredCredentialsResult with "password" added before "errorKey". Whatever
    // visits this record is handed the password as an ordinary value.
    static constexpr auto fields = tavrin::field_table<R>(
        field("success", &R::success), field("hasCredentials", &R::hasCredentials), field("email", &R::email),
        field("password", &R::password), field("errorKey", &R::errorKey));
};

template <>
struct PageReply<LoginResult> {
    static constexpr auto fields =
        tavrin::field_table<LoginResult>(field("success", &LoginResult::success), field("user", &LoginResult::user),
                                         field("errorKey", &LoginResult::errorKey));
};

template <>
struct PageReply<TransferEntry> {
    // If the type of transfer has a Spread, the key "transfer" is not written: that type's own
    // keys take its place, followed by isPresent and isActive in the same object. Those two names
    // must then not occur among the spread keys, as visit_reply does not look for duplicates.
    static constexpr auto fields = tavrin::field_table<TransferEntry>(field("transfer", &TransferEntry::transfer),
                                                                      field("isPresent", &TransferEntry::isPresent),
                                                                      field("isActive", &TransferEntry::isActive));
};

template <>
struct PageReply<TransferHistoryResult> {
    static constexpr auto fields = tavrin::field_table<TransferHistoryResult>(
        field("success", &TransferHistoryResult::success), field("transfers", &TransferHistoryResult::transfers),
        field("storageUsed", &TransferHistoryResult::storageUsed), field("errorKey", &TransferHistoryResult::errorKey));
};

template <>
struct PageReply<DeleteTransferResult> {
    static constexpr auto fields = tavrin::field_table<DeleteTransferResult>(
        field("success", &DeleteTransferResult::success), field("storageUsed", &DeleteTransferResult::storageUsed),
        field("errorKey", &DeleteTransferResult::errorKey));
};

template <>
struct PageReply<SendSmsResult> {
    static constexpr auto fields = tavrin::field_table<SendSmsResult>(
        field("success", &SendSmsResult::success), field("creditsRemaining", &SendSmsResult::creditsRemaining),
        field("errorKey", &SendSmsResult::errorKey));
};

template <>
struct PageReply<UploadResult> {
    static constexpr auto fields = tavrin::field_table<UploadResult>(
        field("success", &UploadResult::success), field("transferId", &UploadResult::transferId),
        field("expiresAt", &UploadResult::expiresAt), field("storageUsed", &UploadResult::storageUsed),
        field("errorKey", &UploadResult::errorKey));
};

template <>
struct PageReply<KeptJobEntry> {
    using R = KeptJobEntry;
    // The members are views into the jobs held by KeptJobs, so a visitor must write or copy them
    // before KeptJobs::take gives up its lock.
    static constexpr auto fields = tavrin::field_table<R>(field("command", &R::command),
                                                          field("filePath", &R::filePath), field("owner", &R::owner));
};

template <>
struct PageReply<KeptResultEntry> {
    using R = KeptResultEntry;
    // The reply member is a KeptAnswer, which has no Spread here, so the visitor gets it whole
    // under "reply" and has to look at its json flag: set, the text is already JSON; unset, it is
    // plain text that still needs quoting and escaping.
    static constexpr auto fields =
        tavrin::field_table<R>(field("command", &R::command), field("filePath", &R::filePath),
                               field("owner", &R::owner), field("ok", &R::ok), field("reply", &R::reply));
};

template <>
struct PageReply<KeptJobsReply> {
    using R = KeptJobsReply;
    // Both lists are visited even when empty, so the page finds "running" and "finished" in either
    // case.
    static constexpr auto fields =
        tavrin::field_table<R>(field("running", &R::running), field("finished", &R::finished));
};

template <>
struct PageReply<TransferLimits> {
    // Plain limits without a success or errorKey row.
    static constexpr auto fields = tavrin::field_table<TransferLimits>(
        field("maxFilesFree", &TransferLimits::maxFilesFree), field("maxFilesPlix", &TransferLimits::maxFilesPlix),
        field("maxSizeFree", &TransferLimits::maxSizeFree), field("maxSizePlix", &TransferLimits::maxSizePlix),
        field("expiryHoursFree", &TransferLimits::expiryHoursFree),
        field("expiryHoursPlix", &TransferLimits::expiryHoursPlix),
        field("storageSizePlix", &TransferLimits::storageSizePlix));
};

template <HasReplyFields Record>
constexpr const auto& reply_fields() {
    // Refers to a static constant, so the reference stays valid for the whole run.
    return PageReply<Record>::fields;
}

// `visit(key, value)` for every key of a record's reply, in order, a spread
// member's own keys in its place.
template <HasReplyFields Record, class Visit>
void visit_reply(const Record& record, Visit&& visit) {
    // The visitor is called once per row whatever the value is, an empty optional included;
    // leaving a key out is the visitor's decision. It is called repeatedly, which is why it is
    // used by reference and never forwarded.
    tavrin::for_each_field(reply_fields<Record>(), [&](const auto& f) {
        // Only a reference is taken, so values are not copied on the way to the visitor. The const
        // and the reference are then stripped from the type, since Spread is specialised for bare
        // types.
        const auto& member = record.*(f.member);
        using Member = std::remove_cvref_t<decltype(member)>;
        // This must be decided at compile time: for a type without a Spread the first branch names
        // a table that does not exist and would not compile.
        if constexpr (Spreads<Member>) {
            // Goes one level deep: a member of the spread record is passed on as it is, even if
            // its own type has a Spread. The key is the one the service table writes under, not
            // one chosen in this header.
            tavrin::for_each_field(Spread<Member>::fields,
                                   [&](const auto& g) { visit(g.write_key(), member.*(g.member)); });
        } else {
            visit(f.key, member);
        }
    });
}

// The keys of a record's reply, in order.
template <HasReplyFields Record>
std::vector<std::string_view> reply_keys() {
    std::vector<std::string_view> keys;
    // The values of the empty record are ignored, so Record must be default constructible. The
    // record is gone after this statement, but the views stay good because the keys come from the
    // tables. For StatusResult the list is success, errorKey.
    visit_reply(Record{}, [&](std::string_view key, const auto&) { keys.push_back(key); });
    return keys;
}

}  // namespace corvalen::gui
