/*
 * Declares the records that settings and certificate commands answer with, the commands
 * themselves, and the conversions that turn those records into reply JSON. A failure can travel
 * two ways: as the error of the CommandResult, or as a delivered record whose success is false and
 * whose errorKey names the reason. Callers therefore check the outer result first and the record's
 * flag second.
 */
#pragma once

// Settings and certificate commands: the bodies that the dispatcher calls once
// it has read their arguments.

#include <optional>
#include <string>
#include <vector>

#include "crypto/certificate_detail.hpp"
#include "gui/dispatch/reply.hpp"
#include "gui/runtime/app_handle.hpp"

namespace corvalen::gui {

// The program's settings, keys in declaration order.
struct VeduzSettings {
    std::string cipherAlgo = "AES-GCM_AAD_256";
    std::string pbkdfAlgo = "PBKDF2";
    std::string encryptionMode = "PASSWORD";
    std::string encryptedFileFormat = "cry";
    // None and an empty string are different values here, and the comparison below keeps them
    // apart.
    std::optional<std::string> myIdSerialNumber;
    std::optional<std::string> myIdCommonName;
    std::optional<std::string> myIdIssuerOrganization;
    std::optional<std::string> myIdIssuerCountry;
    std::optional<std::string> myIdIssuerName;
    tavrin::StorageType myIdStorage = tavrin::StorageType::unknown();
    bool allowEncryptionWithoutSenderCert = false;
    std::string myLanguage = "en";

    // Compares member by member, so a field added above joins in by itself.
    bool operator==(const VeduzSettings&) const = default;
};

VeduzSettings create_default_veduz_settings();

// Built without values, it reads as a failure with no reason, so a successful path must set
// success itself.
struct SettingsResult {
    bool success = false;
    std::optional<VeduzSettings> settings;
    std::optional<std::string> errorKey;
};

struct CertificateListResult {
    bool success = false;
    // Empty with success true means nothing was found; emptiness alone is no sign of failure.
    std::vector<tavrin::CertificateDetail> certificates;
    std::optional<std::string> errorKey;
};

struct CertificateResult {
    bool success = false;
    std::optional<tavrin::CertificateDetail> certificate;
    std::optional<std::string> errorKey;
};

ReplyJson to_json(const VeduzSettings& s);
ReplyJson to_json(const SettingsResult& r);
ReplyJson to_json(const CertificateListResult& r);
ReplyJson to_json(const CertificateResult& r);

// Synchronous, main thread. Also called from encryption tasks on workers.
CommandResult<SettingsResult> get_settings(const AppHandle& app);
// Takes a whole record, not a change: a field the caller never set arrives as its initialiser,
// such as "en" for myLanguage.
CommandResult<SettingsResult> save_settings(const AppHandle& app, const VeduzSettings& settings);
// `certificate` none clears the saved identity.
CommandResult<SettingsResult> save_identity(const AppHandle& app,
                                            const std::optional<tavrin::CertificateDetail>& certificate);
CommandResult<CertificateListResult> list_certificates();
CommandResult<CertificateListResult> list_identity_certificates();
// The file is read and converted to DER before the store is opened, so an unreadable one never
// reaches the store.
CommandResult<CertificateResult> import_certificate(const std::string& file_path);
CommandResult<CertificateResult> import_p12_certificate(const std::string& file_path, const std::string& password);

}  // namespace corvalen::gui
