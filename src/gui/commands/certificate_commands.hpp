#pragma once

// Certificate commands: the personal store's listings and imports.

#include <optional>
#include <string>
#include <vector>

#include "certs/certificate_detail.hpp"
#include "gui/commands/result.hpp"

namespace corvalen::gui {

struct CertificateListResult {
    bool success = false;
    std::vector<tavrin::CertificateDetail> certificates;
    std::optional<std::string> errorKey;
    // Ids of the listed certificates whose key is stored but locked in the
    // keyring: using one asks to unlock it.
    std::vector<std::string> keyLockedIds;
};

struct CertificateResult {
    bool success = false;
    std::optional<tavrin::CertificateDetail> certificate;
    std::optional<std::string> errorKey;
};

// Synchronous, main thread.
CommandResult<CertificateListResult> list_certificates();
CommandResult<CertificateListResult> list_identity_certificates();
// Asynchronous, on the blocking pool: a PKCS#12 import derives keys for as
// long as its file asks, within the cap.
CommandResult<CertificateResult> import_certificate(const std::string& file_path);
CommandResult<CertificateResult> import_p12_certificate(const std::string& file_path, const std::string& password);

}  // namespace corvalen::gui
