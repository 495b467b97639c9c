#pragma once

// The encryption command.

#include <optional>
#include <string>

#include "gui/commands/result.hpp"
#include "gui/runtime/app_handle.hpp"
#include "util/secure_buffer.hpp"

namespace corvalen::gui {

// The recipient choice of `encrypt_file`.
struct CertificateParams {
    std::optional<std::string> recipientSerialNumber;
    std::optional<std::string> recipientCommonName;

    bool operator==(const CertificateParams&) const = default;
};

struct EncryptResult {
    bool success = false;
    std::string outputPath;
    std::string password;
    std::optional<std::string> errorKey;
    std::optional<std::string> errorMessage;
    // Every copy of the record, a moved-from one too, ends with its password
    // wiped: a short one sits inside the record, on whichever stack held it.
    ~EncryptResult() { tavrin::secure_wipe(password); }
};

// Asynchronous: runs inside its own worker task.
CommandResult<EncryptResult> encrypt_file_body(const AppHandle& app, const std::string& file_path,
                                               const std::optional<std::string>& output_path,
                                               const std::optional<CertificateParams>& certificate_params,
                                               const std::string& encryption_mode);

}  // namespace corvalen::gui
