#pragma once

// The settings record as stored in "settings.json" and as sent by the page.
// Pure functions over JSON values; the commands that use them are in
// settings_commands.cpp, the reader of the page's `settings` argument is
// read_veduz_settings.

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gui/commands/settings_commands.hpp"

namespace corvalen::gui {

inline constexpr std::string_view kSettingsStorePath = "settings.json";

namespace settings_key {
inline constexpr std::string_view kCipherAlgo = "cipherAlgo";
inline constexpr std::string_view kPbkdfAlgo = "pbkdfAlgo";
inline constexpr std::string_view kEncryptionMode = "encryptionMode";
inline constexpr std::string_view kEncryptedFileFormat = "encryptedFileFormat";
inline constexpr std::string_view kMyIdSerialNumber = "myIdSerialNumber";
inline constexpr std::string_view kMyIdCommonName = "myIdCommonName";
inline constexpr std::string_view kMyIdIssuerOrganization = "myIdIssuerOrganization";
inline constexpr std::string_view kMyIdIssuerCountry = "myIdIssuerCountry";
inline constexpr std::string_view kMyIdIssuerName = "myIdIssuerName";
inline constexpr std::string_view kMyIdStorage = "myIdStorage";
inline constexpr std::string_view kAllowEncryptionWithoutSenderCert = "allowEncryptionWithoutSenderCert";
inline constexpr std::string_view kMyLanguage = "myLanguage";
}  // namespace settings_key

// The five identity texts, in the order in which they are set and cleared.
inline constexpr std::array<std::string_view, 5> kIdentityTextKeys = {
    settings_key::kMyIdSerialNumber, settings_key::kMyIdCommonName, settings_key::kMyIdIssuerOrganization,
    settings_key::kMyIdIssuerCountry, settings_key::kMyIdIssuerName};

// One stored member by key; nullopt when the key is absent.
using StoredValueGetter = std::function<std::optional<nlohmann::json>(std::string_view key)>;

// Reads the twelve keys. A missing key or a value of the wrong type gives the
// default; nothing fails.
VeduzSettings read_stored_settings(const StoredValueGetter& get);

// A stored storage value: the tagged object or the [tag, slot] array form.
// Anything else gives the unknown storage type.
tavrin::StorageType read_stored_storage_type(const std::optional<nlohmann::json>& value);

// Serial number and common name both present and non-empty.
bool has_identity_to_check(const VeduzSettings& settings);

// The settings with the identity texts none and the storage unknown.
VeduzSettings without_identity(VeduzSettings settings);

}  // namespace corvalen::gui
