// Secure transfer commands. Every failure of their own work is a reply
// record with success false and every other key at its empty value; they
// never reject a call, and they log nothing.

#include "gui/commands/transfer_commands.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "api/client.hpp"
#include "api/transfer.hpp"
#include "api/upload.hpp"
#include "gui/runtime/task_pool.hpp"

namespace corvalen::gui {

namespace api = tavrin::api;

TransferEntry make_transfer_entry(api::FileTransfer t) {
    TransferEntry e;
    e.isActive = t.status == "available" || t.status == "downloaded";
    e.isPresent = e.isActive || t.status == "expired";
    e.transfer = std::move(t);
    return e;
}

namespace {

// A failure leaves every key but errorKey at its empty value.
template <class Record, class T, class Fill>
Record record_of(tavrin::Result<T> outcome, Fill fill) {
    Record r;
    if (!outcome) {
        r.errorKey = tavrin::get_error_key(outcome.error());
        return r;
    }
    r.success = true;
    fill(r, *outcome);
    return r;
}

}  // namespace

CommandResult<TransferHistoryResult> get_transfer_history() {
    auto client = api::create_api_client();
    return record_of<TransferHistoryResult>(api::fetch_transfer_history(client),
                                            [](TransferHistoryResult& r, api::TransferHistory& history) {
                                                r.transfers.reserve(history.transfers.size());
                                                for (auto& t : history.transfers) {
                                                    r.transfers.push_back(make_transfer_entry(std::move(t)));
                                                }
                                                history.transfers = {};
                                                r.storageUsed = history.storage_used;
                                            });
}

CommandResult<DeleteTransferResult> delete_transfer(const std::string& transfer_id) {
    auto client = api::create_api_client();
    return record_of<DeleteTransferResult>(
        api::delete_file_transfer(client, transfer_id),
        [](DeleteTransferResult& r, std::optional<std::int64_t> used) { r.storageUsed = used; });
}

CommandResult<SendSmsResult> send_sms(const std::string& phone_number, const std::string& password,
                                      const std::string& language) {
    auto client = api::create_api_client();
    return record_of<SendSmsResult>(
        api::send_password_sms(client, phone_number, password, language),
        [](SendSmsResult& r, std::optional<std::int32_t> credits) { r.creditsRemaining = credits; });
}

CommandResult<UploadResult> upload_file(const std::string& file_path, const std::string& recipient_email,
                                        const std::string& language) {
    auto client = api::create_api_client();
    // The file's metadata and reads wait on the disk: they go to the blocking
    // pool so that workers stay free for other commands.
    const api::FileJobRunner on_blocking_pool = [](const std::function<void()>& job) { run_blocking(job); };
    return record_of<UploadResult>(
        api::upload_transfer_file(client, file_path, recipient_email, language, on_blocking_pool),
        [](UploadResult& r, api::UploadResponse& outcome) {
            r.transferId = std::move(outcome.transfer_id);
            r.expiresAt = std::move(outcome.expires_at_iso);
            r.storageUsed = outcome.storage_used;
        });
}

}  // namespace corvalen::gui
