#pragma once

// Settings commands: the program's settings as the page sees them, read from
// and saved to the "settings.json" store.

#include <expected>
#include <optional>
#include <string>

#include "certs/certificate_detail.hpp"
#include "crypto/ciphers.hpp"
#include "gui/commands/result.hpp"
#include "gui/runtime/app_handle.hpp"
#include "util/error.hpp"

namespace corvalen::gui {

// The program's settings, keys in declaration order.
struct VeduzSettings {
    std::string cipherAlgo{tavrin::cipher_id(tavrin::AeadCipher::AesGcm)};
    std::string pbkdfAlgo = "PBKDF2";
    std::string encryptionMode = "PASSWORD";
    std::string encryptedFileFormat = "cry";
    std::optional<std::string> myIdSerialNumber;
    std::optional<std::string> myIdCommonName;
    std::optional<std::string> myIdIssuerOrganization;
    std::optional<std::string> myIdIssuerCountry;
    std::optional<std::string> myIdIssuerName;
    tavrin::StorageType myIdStorage = tavrin::StorageType::unknown();
    bool allowEncryptionWithoutSenderCert = false;
    std::string myLanguage = "en";

    bool operator==(const VeduzSettings&) const = default;
};

VeduzSettings create_default_veduz_settings();

struct SettingsResult {
    bool success = false;
    std::optional<VeduzSettings> settings;
    std::optional<std::string> errorKey;
};

// Synchronous, main thread.
CommandResult<SettingsResult> get_settings(const AppHandle& app);
// The settings an encryption uses (on a worker): as get_settings reads them,
// but a settings file that is there and cannot be read is an I/O error that
// names it, never the defaults.
std::expected<VeduzSettings, tavrin::TavrinError> settings_for_encryption(const AppHandle& app);
CommandResult<SettingsResult> save_settings(const AppHandle& app, const VeduzSettings& settings);
// `certificate` none clears the saved identity.
CommandResult<SettingsResult> save_identity(const AppHandle& app,
                                            const std::optional<tavrin::CertificateDetail>& certificate);

}  // namespace corvalen::gui
