#pragma once

// The settings record as stored in "settings.json" and as sent by the page.
// Pure functions over JSON values; the commands that use them are in
// settings_commands.cpp, the reader of the page's `settings` argument is
// read_veduz_settings.

#include <array>
#include <concepts>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "gui/commands/settings_commands.hpp"
#include "util/field_table.hpp"

namespace corvalen::gui {

inline constexpr std::string_view kSettingsStorePath = "settings.json";

// Keys that code names apart from the field list below.
namespace settings_key {
inline constexpr std::string_view kMyIdSerialNumber = "myIdSerialNumber";
inline constexpr std::string_view kMyIdCommonName = "myIdCommonName";
inline constexpr std::string_view kMyIdIssuerOrganization = "myIdIssuerOrganization";
inline constexpr std::string_view kMyIdIssuerCountry = "myIdIssuerCountry";
inline constexpr std::string_view kMyIdIssuerName = "myIdIssuerName";
inline constexpr std::string_view kMyIdStorage = "myIdStorage";
}  // namespace settings_key

// The five identity texts, in the order in which they are set and cleared.
inline constexpr std::array<std::string_view, 5> kIdentityTextKeys = {
    settings_key::kMyIdSerialNumber, settings_key::kMyIdCommonName, settings_key::kMyIdIssuerOrganization,
    settings_key::kMyIdIssuerCountry, settings_key::kMyIdIssuerName};

// The settings record's one field table: a key, as the store and the page
// use it, for every member, in declaration order. Reading the store, saving,
// the page's argument and the reply all walk it, each with its rule per
// member type.
inline constexpr auto kSettingsFields = [] {
    using S = VeduzSettings;
    using tavrin::field;
    return tavrin::field_table<S>(
        field("cipherAlgo", &S::cipherAlgo), field("pbkdfAlgo", &S::pbkdfAlgo),
        field("encryptionMode", &S::encryptionMode), field("encryptedFileFormat", &S::encryptedFileFormat),
        field(settings_key::kMyIdSerialNumber, &S::myIdSerialNumber),
        field(settings_key::kMyIdCommonName, &S::myIdCommonName),
        field(settings_key::kMyIdIssuerOrganization, &S::myIdIssuerOrganization),
        field(settings_key::kMyIdIssuerCountry, &S::myIdIssuerCountry),
        field(settings_key::kMyIdIssuerName, &S::myIdIssuerName), field(settings_key::kMyIdStorage, &S::myIdStorage),
        field("allowEncryptionWithoutSenderCert", &S::allowEncryptionWithoutSenderCert),
        field("myLanguage", &S::myLanguage));
}();

// `visit(key, member)` for every row of kSettingsFields, in order.
template <class Settings, class Visit>
requires std::same_as<std::remove_const_t<Settings>, VeduzSettings>
void visit_settings_fields(Settings& s, Visit&& visit) {
    std::apply([&](const auto&... field) { (visit(field.key, s.*(field.member)), ...); }, kSettingsFields);
}

// One stored member by key; nullopt when the key is absent.
using StoredValueGetter = std::function<std::optional<nlohmann::json>(std::string_view key)>;

// Reads every field. A missing key or a value of the wrong type gives the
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
