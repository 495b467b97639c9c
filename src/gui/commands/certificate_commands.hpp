#pragma once

// Certificate commands: the personal store's listings and imports.

#include <optional>
#include <string>
#include <vector>

#include "certs/certificate_detail.hpp"
#include "gui/commands/result.hpp"

namespace corvalen::gui {

// A listed certificate; keyLocked when its key is stored but locked in the
// keyring: using it asks to unlock it.
struct ListedCertificate {
    tavrin::CertificateDetail detail;
    bool keyLocked = false;
};

struct CertificateListResult {
    bool success = false;
    std::vector<ListedCertificate> certificates;
    std::optional<std::string> errorKey;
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
