// Stand-in bodies until the transfer commands land: each answers "Command NAME
// is not available yet". Replace a stand-in with the real body in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/commands/transfer_commands.hpp"

namespace corvalen::gui {

CommandResult<TransferHistoryResult> get_transfer_history() { return not_available("get_transfer_history"); }

CommandResult<DeleteTransferResult> delete_transfer(const std::string&) { return not_available("delete_transfer"); }

CommandResult<SendSmsResult> send_sms(const std::string&, const std::string&, const std::string&) {
    return not_available("send_sms");
}

CommandResult<UploadResult> upload_file(const std::string&, const std::string&, const std::string&) {
    return not_available("upload_file");
}

}  // namespace corvalen::gui
