/*
 * Declares the entry points that decrypt a file by password or by certificate; they all answer
 * with the same record, so a caller reads success and failure in one way.
 */
#pragma once

// The decryption commands.

#include <optional>
#include <string>

#include "gui/commands/result.hpp"
#include "gui/runtime/app_handle.hpp"

namespace corvalen::gui {

// A decryption that fails still yields this record: make_decrypt_error leaves `success` false and
// `outputPath` empty and fills both error fields, with a key such as "fileNotFound".
struct DecryptResult {
    bool success = false;
    std::string outputPath;
    // The name recorded inside the document, not that of the chosen file; it is empty when
    // preparing the input fails, since no document has been loaded by then.
    std::string fileName;
    std::optional<std::string> errorKey;
    std::optional<std::string> errorMessage;
};

// Asynchronous: each runs inside its own worker task. The certificate
// commands hand their certificate-store steps to the main thread through
// `app.main_thread()`.
CommandResult<DecryptResult> decrypt_file(const std::string& file_path, const std::string& password,
                                          const std::optional<std::string>& output_path);
CommandResult<DecryptResult> decrypt_file_with_certificate(const AppHandle& app, const std::string& file_path,
                                                           const std::string& certificate_serial_number,
                                                           const std::string& certificate_common_name,
                                                           const std::optional<std::string>& certificate_password,
                                                           const std::optional<std::string>& output_path);
CommandResult<DecryptResult> decrypt_file_with_any_certificate(const AppHandle& app, const std::string& file_path,
                                                               const std::optional<std::string>& p12_password,
                                                               const std::optional<std::string>& output_path);

}  // namespace corvalen::gui
