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

void set_text(KvStore& store, std::string_view k, const std::string& value) { store.set(std::string(k), value); }

// How save_settings writes each member type.
void save_field(KvStore& store, std::string_view k, const std::string& value) { set_text(store, k, value); }

// An identity text that is none leaves the stored one as it is.
void save_field(KvStore& store, std::string_view k, const std::optional<std::string>& value) {
    if (value) set_text(store, k, *value);
}

// Exactly bool: a new member type must not pass through a conversion.
template <std::same_as<bool> Bool>
void save_field(KvStore& store, std::string_view k, Bool value) {
    store.set(std::string(k), value);
}

void save_field(KvStore& store, std::string_view k, const tavrin::StorageType& value) {
    store.set(std::string(k), tavrin::convert_storage_type_to_value(value));
}

// A save that fails changes nothing: what the command set is put back, so
// that the settings read afterwards are the ones on disk.
bool saved_or_put_back(KvStore& store, const json& before) {
    if (store.save()) return true;
    store.put_back(before);
    return false;
}

// The saved identity is kept as saved until the user changes it, even once
// the store no longer lists it (expired, removed): encryption then says so
// instead of going on without the sender.
SettingsResult get_settings_locked(const AppHandle& app) {
    auto opened = app.store(kSettingsStorePath);
    if (!opened) return succeeded(create_default_veduz_settings());
    KvStore& store = **opened;
    return succeeded(read_stored_settings([&](std::string_view k) { return store.get(std::string(k)); }));
}

// A certificate just chosen that is not one of the store's identities (no
// usable key, say) is not kept as the identity.
void drop_unlisted_identity(KvStore& store) {
    VeduzSettings settings = read_stored_settings([&](std::string_view k) { return store.get(std::string(k)); });
    if (!has_identity_to_check(settings)) return;
    if (find_saved_identity(*settings.myIdSerialNumber, *settings.myIdCommonName) != IdentityPresence::Absent) return;
    for (std::string_view k : kIdentityTextKeys) store.set(std::string(k), nullptr);
    store.set(std::string(key::kMyIdStorage), tavrin::convert_storage_type_to_value(tavrin::StorageType::unknown()));
}

}  // namespace

CommandResult<SettingsResult> get_settings(const AppHandle& app) {
    std::lock_guard lock(settings_mutex());
    return get_settings_locked(app);
}

CommandResult<SettingsResult> save_settings(const AppHandle& app, const VeduzSettings& settings) {
    std::lock_guard lock(settings_mutex());
    auto opened = app.store(kSettingsStorePath);
    if (!opened) return failed_save();
    KvStore& store = **opened;
    const json before = store.contents();
    visit_settings_fields(settings, [&](std::string_view k, const auto& member) { save_field(store, k, member); });
    if (!saved_or_put_back(store, before)) return failed_save();
    return succeeded(settings);
}

CommandResult<SettingsResult> save_identity(const AppHandle& app,
                                            const std::optional<tavrin::CertificateDetail>& certificate) {
    std::lock_guard lock(settings_mutex());
    auto opened = app.store(kSettingsStorePath);
    if (!opened) return failed_save();
    KvStore& store = **opened;
    const json before = store.contents();
    if (certificate) {
        set_text(store, key::kMyIdSerialNumber, certificate->serialNumber);
        set_text(store, key::kMyIdCommonName, certificate->commonName);
        set_text(store, key::kMyIdIssuerOrganization, certificate->issuerOrganization);
        set_text(store, key::kMyIdIssuerCountry, certificate->issuerCountry);
        set_text(store, key::kMyIdIssuerName, certificate->issuerName);
        store.set(std::string(key::kMyIdStorage), tavrin::convert_storage_type_to_value(certificate->storage));
        drop_unlisted_identity(store);
    } else {
        for (std::string_view k : kIdentityTextKeys) store.remove(std::string(k));
        store.remove(std::string(key::kMyIdStorage));
    }
    if (!saved_or_put_back(store, before)) return failed_save();
    return get_settings_locked(app);
}

}  // namespace corvalen::gui
