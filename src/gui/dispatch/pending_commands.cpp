// Stand-in bodies for commands whose real bodies are still to come. Each is
// its own function: when a command's body lands in its own file, delete its
// stand-in here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/account_commands.hpp"
#include "gui/commands.hpp"
#include "gui/decrypt_commands.hpp"
#include "gui/encrypt_commands.hpp"
#include "gui/transfer_commands.hpp"

namespace corvalen::gui {

namespace {
// Builds the failure that each function below returns. `std::unexpected` converts to a
// `CommandResult` of whatever record type, so one helper serves them all. `not_available("login")`
// gives the text "Command login is not available yet", which `answer` in dispatch.cpp passes to
// the page as a rejection. The name is typed by hand at each call, so it has to be kept equal to
// the command's.
std::unexpected<std::string> not_available(const char* command) {
    return std::unexpected(std::string("Command ") + command + " is not available yet");
}
}  // namespace

// --- account_commands.hpp ---

CommandResult<StatusResult> logout(const AppHandle&) { return not_available("logout"); }

CommandResult<AuthStatusResult> check_auth_status(const AppHandle&) { return not_available("check_auth_status"); }

CommandResult<StoredCredentialsResult> get_stored_credentials(const AppHandle&) {
    return not_available("get_stored_credentials");
}

CommandResult<StoredCredentialsWithPasswordResult> get_stored_credentials_with_password(const AppHandle&) {
    return not_available("get_stored_credentials_with_password");
}

// The success type is `std::nullptr_t`, for a command that has nothing to report beyond having
// succeeded.
CommandResult<std::nullptr_t> clear_stored_credentials(const AppHandle&) {
    return not_available("clear_stored_credentials");
}

// The dispatcher reads `email` and `password` first, so a call lacking one is rejected for that
// argument and never gets here.
CommandResult<LoginResult> login(const AppHandle&, const std::string&, const std::string&) {
    return not_available("login");
}

CommandResult<LoginResult> login_and_save(const AppHandle&, const std::string&, const std::string&) {
    return not_available("login_and_save");
}

CommandResult<LoginResult> auto_login(const AppHandle&) { return not_available("auto_login"); }

// Called with username, password, email and language in that order. All four are strings, so a
// swap would still compile.
CommandResult<StatusResult> create_account(const std::string&, const std::string&, const std::string&,
                                           const std::string&) {
    return not_available("create_account");
}

CommandResult<StatusResult> forgot_password(const std::string&, const std::string&) {
    return not_available("forgot_password");
}

// The strings are the email, the code and the new password, in the order the dispatcher passes
// them.
CommandResult<StatusResult> verify_reset_code(const std::string&, const std::string&, const std::string&) {
    return not_available("verify_reset_code");
}

CommandResult<StatusResult> change_password(const AppHandle&, const std::string&, const std::string&) {
    return not_available("change_password");
}

// --- transfer_commands.hpp ---

CommandResult<TransferHistoryResult> get_transfer_history() { return not_available("get_transfer_history"); }

CommandResult<DeleteTransferResult> delete_transfer(const std::string&) { return not_available("delete_transfer"); }

CommandResult<SendSmsResult> send_sms(const std::string&, const std::string&, const std::string&) {
    return not_available("send_sms");
}

// Returns before any use of the path, so the same text comes back whether or not the file exists.
CommandResult<UploadResult> upload_file(const std::string&, const std::string&, const std::string&) {
    return not_available("upload_file");
}

}  // namespace corvalen::gui
