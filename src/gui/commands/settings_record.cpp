#include "gui/commands/settings_record.hpp"

#include "certs/certificate_json.hpp"

namespace corvalen::gui {
namespace {

namespace key = settings_key;
using nlohmann::json;

std::string stored_text(const StoredValueGetter& get, std::string_view k, std::string fallback) {
    const auto v = get(k);
    if (v && v->is_string()) return v->get<std::string>();
    return fallback;
}

std::optional<std::string> stored_optional_text(const StoredValueGetter& get, std::string_view k) {
    const auto v = get(k);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

}  // namespace

VeduzSettings read_stored_settings(const StoredValueGetter& get) {
    const VeduzSettings defaults = create_default_veduz_settings();
    VeduzSettings s;
    s.cipherAlgo = stored_text(get, key::kCipherAlgo, defaults.cipherAlgo);
    s.pbkdfAlgo = stored_text(get, key::kPbkdfAlgo, defaults.pbkdfAlgo);
    s.encryptionMode = stored_text(get, key::kEncryptionMode, defaults.encryptionMode);
    s.encryptedFileFormat = stored_text(get, key::kEncryptedFileFormat, defaults.encryptedFileFormat);
    s.myIdSerialNumber = stored_optional_text(get, key::kMyIdSerialNumber);
    s.myIdCommonName = stored_optional_text(get, key::kMyIdCommonName);
    s.myIdIssuerOrganization = stored_optional_text(get, key::kMyIdIssuerOrganization);
    s.myIdIssuerCountry = stored_optional_text(get, key::kMyIdIssuerCountry);
    s.myIdIssuerName = stored_optional_text(get, key::kMyIdIssuerName);
    s.myIdStorage = read_stored_storage_type(get(key::kMyIdStorage));
    const auto flag = get(key::kAllowEncryptionWithoutSenderCert);
    s.allowEncryptionWithoutSenderCert = flag && flag->is_boolean() && flag->get<bool>();
    s.myLanguage = stored_text(get, key::kMyLanguage, defaults.myLanguage);
    return s;
}

tavrin::StorageType read_stored_storage_type(const std::optional<json>& value) {
    if (!value) return tavrin::StorageType::unknown();
    auto read = tavrin::deserialize_storage_type(*value, tavrin::StorageForms::ObjectOrArray);
    return read ? std::move(*read) : tavrin::StorageType::unknown();
}

bool has_identity_to_check(const VeduzSettings& s) {
    return s.myIdSerialNumber && !s.myIdSerialNumber->empty() && s.myIdCommonName && !s.myIdCommonName->empty();
}

VeduzSettings without_identity(VeduzSettings s) {
    s.myIdSerialNumber.reset();
    s.myIdCommonName.reset();
    s.myIdIssuerOrganization.reset();
    s.myIdIssuerCountry.reset();
    s.myIdIssuerName.reset();
    s.myIdStorage = tavrin::StorageType::unknown();
    return s;
}

}  // namespace corvalen::gui
