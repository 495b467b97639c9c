#pragma once

// Secure transfer commands: history, deletion, limits, SMS and upload.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/records.hpp"
#include "gui/commands/result.hpp"

namespace corvalen::gui {

// One transfer of the history as the page is given it: the service's record
// under the page's keys of its table (kFileTransferFields), then what the
// window makes of its status.
struct TransferEntry {
    tavrin::api::FileTransfer transfer;
    bool isPresent = false;
    bool isActive = false;
};

struct TransferHistoryResult {
    bool success = false;
    std::vector<TransferEntry> transfers;
    std::optional<std::int64_t> storageUsed;
    std::optional<std::string> errorKey;
};

struct DeleteTransferResult {
    bool success = false;
    std::optional<std::int64_t> storageUsed;
    std::optional<std::string> errorKey;
};

struct SendSmsResult {
    bool success = false;
    std::optional<std::int32_t> creditsRemaining;
    std::optional<std::string> errorKey;
};

struct UploadResult {
    bool success = false;
    std::optional<std::string> transferId;
    std::optional<std::string> expiresAt;
    std::optional<std::int64_t> storageUsed;
    std::optional<std::string> errorKey;
};

// Plan quotas shown by the page; no command enforces them.
struct TransferLimits {
    std::uint32_t maxFilesFree = 3;
    std::uint32_t maxFilesPlix = 50;
    std::uint64_t maxSizeFree = 5'242'880;
    std::uint64_t maxSizePlix = 104'857'600;
    std::uint32_t expiryHoursFree = 48;
    std::uint32_t expiryHoursPlix = 168;
    std::uint64_t storageSizePlix = 1'073'741'824;
};

// The page's form of one of the service's transfer records; the two flags
// follow from the status text, compared exactly. The texts move over, so a
// long history is not held twice.
TransferEntry make_transfer_entry(tavrin::api::FileTransfer transfer);

// Asynchronous, on the network pool (they wait on the service, and must not
// hold up file work on the workers): each call makes a service client of its
// own, holding the session token as stored at that moment.
CommandResult<TransferHistoryResult> get_transfer_history();
CommandResult<DeleteTransferResult> delete_transfer(const std::string& transfer_id);
CommandResult<SendSmsResult> send_sms(const std::string& phone_number, const std::string& password,
                                      const std::string& language);
CommandResult<UploadResult> upload_file(const std::string& file_path, const std::string& recipient_email,
                                        const std::string& language);

}  // namespace corvalen::gui
