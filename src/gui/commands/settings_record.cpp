/*
 * Builds a settings record from stored JSON values: it starts from the defaults, walks the field
 * table and lets the read_stored overload for the member's type decide whether the stored value
 * replaces the default. The identity helpers test and clear the same record.
 */
#include "gui/commands/settings_record.hpp"

#include "certs/certificate_json.hpp"

namespace corvalen::gui {
namespace {

using nlohmann::json;
using Stored = std::optional<json>;

// A stored value of the member's type replaces the default.
void read_stored(const Stored& v, std::string& member) {
    if (v && v->is_string()) member = v->get<std::string>();
}

void read_stored(const Stored& v, std::optional<std::string>& member) {
    // A stored null, which save_identity writes for a certificate it does not keep, is no string
    // and leaves the member none.
    if (v && v->is_string()) member = v->get<std::string>();
}

void read_stored(const Stored& v, bool& member) {
    if (v && v->is_boolean()) member = v->get<bool>();
}

// Assigns even without a usable value; the fallback, unknown, is also the member's default.
void read_stored(const Stored& v, tavrin::StorageType& member) { member = read_stored_storage_type(v); }

}  // namespace

VeduzSettings read_stored_settings(const StoredValueGetter& get) {
    VeduzSettings s = create_default_veduz_settings();
    visit_settings_fields(s, [&](std::string_view k, auto& member) { read_stored(get(k), member); });
    return s;
}

tavrin::StorageType read_stored_storage_type(const std::optional<json>& value) {
    if (!value) return tavrin::StorageType::unknown();
    auto read = tavrin::deserialize_storage_type(*value, tavrin::StorageForms::ObjectOrArray);
    // The parse error is dropped here, so a damaged storage value costs only itself and not the
    // other settings.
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
