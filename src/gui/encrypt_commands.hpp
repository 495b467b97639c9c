/*
 * Declares the bodies of the encryption, file size and clipboard commands, with the records the
 * encryption takes and returns. Each body reports through a CommandResult, and to_json turns the
 * encryption's record into reply text.
 */
#pragma once

// Encryption, file size and clipboard commands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "gui/dispatch/reply.hpp"
#include "gui/runtime/app_handle.hpp"

namespace corvalen::gui {

// The recipient choice of `encrypt_file`.
struct CertificateParams {
    std::optional<std::string> recipientSerialNumber;
    std::optional<std::string> recipientCommonName;

    bool operator==(const CertificateParams&) const = default;
};

struct EncryptResult {
    // Starts as false, so a record returned without being filled in reads as a failure.
    bool success = false;
    std::string outputPath;
    std::string password;
    std::optional<std::string> errorKey;
    std::optional<std::string> errorMessage;
};

ReplyJson to_json(const EncryptResult& r);

// Asynchronous: each runs inside its own worker task.
CommandResult<EncryptResult> encrypt_file_body(const AppHandle& app, const std::string& file_path,
                                               const std::optional<std::string>& output_path,
                                               const std::optional<CertificateParams>& certificate_params,
                                               const std::string& encryption_mode);
CommandResult<std::uint64_t> get_file_size(const std::string& file_path);
// There is no value to hand back, so nullptr_t fills the result's value type.
CommandResult<std::nullptr_t> copy_to_clipboard(const std::string& text);
CommandResult<std::nullptr_t> clear_clipboard();

}  // namespace corvalen::gui
