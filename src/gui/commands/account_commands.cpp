// Stand-in bodies until the account commands land: each answers "Command NAME
// is not available yet". Replace a stand-in with the real body in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/commands/account_commands.hpp"

namespace corvalen::gui {

CommandResult<StatusResult> logout(const AppHandle&) { return not_available("logout"); }

CommandResult<AuthStatusResult> check_auth_status(const AppHandle&) { return not_available("check_auth_status"); }

CommandResult<StoredCredentialsResult> get_stored_credentials(const AppHandle&) {
    return not_available("get_stored_credentials");
}

CommandResult<StoredCredentialsWithPasswordResult> get_stored_credentials_with_password(const AppHandle&) {
    return not_available("get_stored_credentials_with_password");
}

CommandResult<std::nullptr_t> clear_stored_credentials(const AppHandle&) {
    return not_available("clear_stored_credentials");
}

CommandResult<LoginResult> login(const AppHandle&, const std::string&, const std::string&) {
    return not_available("login");
}

CommandResult<LoginResult> login_and_save(const AppHandle&, const std::string&, const std::string&) {
    return not_available("login_and_save");
}

CommandResult<LoginResult> auto_login(const AppHandle&) { return not_available("auto_login"); }

CommandResult<StatusResult> create_account(const std::string&, const std::string&, const std::string&,
                                           const std::string&) {
    return not_available("create_account");
}

CommandResult<StatusResult> forgot_password(const std::string&, const std::string&) {
    return not_available("forgot_password");
}

CommandResult<StatusResult> verify_reset_code(const std::string&, const std::string&, const std::string&) {
    return not_available("verify_reset_code");
}

CommandResult<StatusResult> change_password(const AppHandle&, const std::string&, const std::string&) {
    return not_available("change_password");
}

}  // namespace corvalen::gui
