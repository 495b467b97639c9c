// get_settings, save_settings and save_identity over the "settings.json" store.

#include <concepts>
#include <mutex>

#include "certs/certificate_json.hpp"
#include "certs/certificate_store.hpp"
#include "gui/commands/settings_commands.hpp"
#include "gui/commands/settings_record.hpp"
#include "gui/runtime/kv_store.hpp"

namespace corvalen::gui {

VeduzSettings create_default_veduz_settings() { return VeduzSettings{}; }

namespace {

namespace key = settings_key;
using nlohmann::json;

constexpr const char* kSettingsSaveError = "settingsSave";

// Each settings command is one read-modify-write of the shared store; this
// keeps an identity check on a worker from interleaving with a save on the
// main thread. Recursive because save_identity answers with get_settings.
std::recursive_mutex& settings_mutex() {
    static std::recursive_mutex m;
    return m;
}

SettingsResult failed_save() { return SettingsResult{false, std::nullopt, kSettingsSaveError}; }

SettingsResult succeeded(VeduzSettings s) { return SettingsResult{true, std::move(s), std::nullopt}; }

enum class IdentityPresence { Present, Absent, Unknown };

// Whether the store's identities still hold the saved one. A store that cannot
// be opened, or whose keys cannot be unlocked just now, says nothing about it.
IdentityPresence find_saved_identity(const std::string& serial, const std::string& common_name) {
    auto store = tavrin::open_certificate_store();
    if (!store) return IdentityPresence::Unknown;
    const auto listing = (*store)->list_identities_checked(tavrin::KeyUsageMode::Encryption);
    for (const auto& identity : listing.identities) {
        if (identity.detail.serialNumber == serial && identity.detail.commonName == common_name)
            return IdentityPresence::Present;
    }
    return listing.complete ? IdentityPresence::Absent : IdentityPresence::Unknown;
}

// How save_settings writes each member type.
void save_field(json& record, std::string_view k, const std::string& value) { record[std::string(k)] = value; }

// An identity text that is none leaves the stored one as it is.
void save_field(json& record, std::string_view k, const std::optional<std::string>& value) {
    if (value) record[std::string(k)] = *value;
}

// Exactly bool: a new member type must not pass through a conversion.
template <std::same_as<bool> Bool>
void save_field(json& record, std::string_view k, Bool value) {
    record[std::string(k)] = value;
}

void save_field(json& record, std::string_view k, const tavrin::StorageType& value) {
    record[std::string(k)] = tavrin::convert_storage_type_to_value(value);
}

VeduzSettings read_settings(const KvStore& store) {
    return read_stored_settings([&](std::string_view k) { return store.get(std::string(k)); });
}

// The saved identity is kept as saved until the user changes it, even once
// the store no longer lists it (expired, removed): encryption then says so
// instead of going on without the sender. A file that could not be read
// gives the defaults here, and is read again on the next call.
SettingsResult get_settings_locked(const AppHandle& app) {
    auto opened = app.store(kSettingsStorePath);
    if (!opened) return succeeded(create_default_veduz_settings());
    KvStore& store = **opened;
    (void)store.readable();
    return succeeded(read_settings(store));
}

// A certificate just chosen that the store's identities are known to lack
// (no usable key, say) is not kept as the identity; one that could not be
// looked up is kept.
bool listed_as_identity(const tavrin::CertificateDetail& certificate) {
    if (certificate.serialNumber.empty() || certificate.commonName.empty()) return true;
    return find_saved_identity(certificate.serialNumber, certificate.commonName) != IdentityPresence::Absent;
}

}  // namespace

CommandResult<SettingsResult> get_settings(const AppHandle& app) {
    std::lock_guard lock(settings_mutex());
    return get_settings_locked(app);
}

std::expected<VeduzSettings, tavrin::TavrinError> settings_for_encryption(const AppHandle& app) {
    std::lock_guard lock(settings_mutex());
    auto opened = app.store(kSettingsStorePath);
    if (!opened) return create_default_veduz_settings();
    KvStore& store = **opened;
    if (auto readable = store.readable(); !readable) return tavrin::fail(tavrin::TavrinError::io(readable.error()));
    return read_settings(store);
}

// Both saves change only their own keys of the file as it is at that moment:
// another window's save in between is kept.
CommandResult<SettingsResult> save_settings(const AppHandle& app, const VeduzSettings& settings) {
    std::lock_guard lock(settings_mutex());
    auto opened = app.store(kSettingsStorePath);
    if (!opened) return failed_save();
    auto saved = (*opened)->update([&](json& record) {
        visit_settings_fields(settings, [&](std::string_view k, const auto& member) { save_field(record, k, member); });
    });
    if (!saved) return failed_save();
    return succeeded(settings);
}

CommandResult<SettingsResult> save_identity(const AppHandle& app,
                                            const std::optional<tavrin::CertificateDetail>& certificate) {
    std::lock_guard lock(settings_mutex());
    auto opened = app.store(kSettingsStorePath);
    if (!opened) return failed_save();
    const bool keep = certificate && listed_as_identity(*certificate);
    auto saved = (*opened)->update([&](json& record) {
        if (keep) {
            record[std::string(key::kMyIdSerialNumber)] = certificate->serialNumber;
            record[std::string(key::kMyIdCommonName)] = certificate->commonName;
            record[std::string(key::kMyIdIssuerOrganization)] = certificate->issuerOrganization;
            record[std::string(key::kMyIdIssuerCountry)] = certificate->issuerCountry;
            record[std::string(key::kMyIdIssuerName)] = certificate->issuerName;
            record[std::string(key::kMyIdStorage)] = tavrin::convert_storage_type_to_value(certificate->storage);
        } else if (certificate) {
            for (std::string_view k : kIdentityTextKeys) record[std::string(k)] = nullptr;
            record[std::string(key::kMyIdStorage)] =
                tavrin::convert_storage_type_to_value(tavrin::StorageType::unknown());
        } else {
            for (std::string_view k : kIdentityTextKeys) record.erase(std::string(k));
            record.erase(std::string(key::kMyIdStorage));
        }
    });
    if (!saved) return failed_save();
    return get_settings_locked(app);
}

}  // namespace corvalen::gui
