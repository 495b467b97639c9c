#pragma once

// The JSON forms of the command bodies' reply records: every key written, in
// declared order, absent optional values as null.

#include <nlohmann/json.hpp>

#include "gui/commands/account_commands.hpp"
#include "gui/commands/certificate_commands.hpp"
#include "gui/commands/decrypt_commands.hpp"
#include "gui/commands/encrypt_commands.hpp"
#include "gui/commands/file_info_commands.hpp"
#include "gui/commands/settings_commands.hpp"
#include "gui/commands/transfer_commands.hpp"

namespace corvalen::gui {

// Reply records are written in their declared key order.
using ReplyJson = nlohmann::ordered_json;

ReplyJson to_json(const VeduzSettings& s);
ReplyJson to_json(const SettingsResult& r);
ReplyJson to_json(const CertificateListResult& r);
ReplyJson to_json(const CertificateResult& r);
ReplyJson to_json(const EncryptResult& r);
ReplyJson to_json(const DecryptResult& r);
ReplyJson to_json(const FileInfoResult& r);
ReplyJson to_json(const StatusResult& r);
ReplyJson to_json(const AuthStatusResult& r);
ReplyJson to_json(const StoredCredentialsResult& r);
ReplyJson to_json(const StoredCredentialsWithPasswordResult& r);
ReplyJson to_json(const LoginResult& r);
ReplyJson to_json(const TransferEntry& e);
ReplyJson to_json(const TransferHistoryResult& r);
ReplyJson to_json(const DeleteTransferResult& r);
ReplyJson to_json(const SendSmsResult& r);
ReplyJson to_json(const UploadResult& r);
ReplyJson to_json(const TransferLimits& l);

// The profile is the core's; its JSON form comes with it.
using tavrin::api::to_json;

}  // namespace corvalen::gui
