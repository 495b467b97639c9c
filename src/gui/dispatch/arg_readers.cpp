#include "gui/dispatch/arg_readers.hpp"

#include <functional>

#include "certs/certificate_json.hpp"
#include "util/json_text.hpp"

namespace corvalen::gui {

using nlohmann::json;

namespace {

struct Field {
    std::string_view name;
    bool required;
    // Reads the value into its target; gives the reason on failure.
    std::function<std::optional<std::string>(const json&)> read;
};

template <class T>
std::optional<std::string> assign(ReadResult<T> r, T& target) {
    if (!r) return r.error();
    target = std::move(*r);
    return std::nullopt;
}

// Reads a record from an object (members in key order, unknown ones skipped,
// missing required ones reported afterwards in declaration order) or from an
// array of exactly the fields' count.
std::optional<std::string> read_record(const json& value, std::string_view record, const std::vector<Field>& fields) {
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name != key) continue;
                if (auto err = fields[i].read(member)) return err;
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (seen[i]) continue;
            if (fields[i].required) return missing_field(fields[i].name);
            if (auto err = fields[i].read(json(nullptr))) return err;
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i >= value.size())
                return invalid_length(i, std::string("struct ") + std::string(record) + " with " +
                                             std::to_string(fields.size()) + " elements");
            if (auto err = fields[i].read(value[i])) return err;
        }
        if (value.size() > fields.size()) return invalid_length(value.size(), "fewer elements in array");
        return std::nullopt;
    }
    return invalid_type(value, std::string("struct ") + std::string(record));
}

Field text_field(std::string_view name, std::string& target) {
    return {name, true, [&target](const json& v) { return assign(read_string(v), target); }};
}

Field optional_text_field(std::string_view name, std::optional<std::string>& target) {
    return {name, false, [&target](const json& v) { return assign(read_optional_string(v), target); }};
}

}  // namespace

std::string describe_json_value(const json& value) { return tavrin::describe_json_value(value); }

std::string invalid_type(const json& found, std::string_view expected) {
    return tavrin::invalid_type_message(found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return tavrin::invalid_length_message(length, expected);
}

std::string missing_field(std::string_view field) { return tavrin::missing_field_message(field); }

ReadResult<std::string> read_string(const json& value) { return tavrin::read_json_string(value); }

ReadResult<std::optional<std::string>> read_optional_string(const json& value) {
    return tavrin::read_json_optional_string(value);
}

ReadResult<bool> read_bool(const json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

ReadResult<VeduzSettings> read_veduz_settings(const json& value) {
    VeduzSettings s;
    std::vector<Field> fields = {
        text_field("cipherAlgo", s.cipherAlgo),
        text_field("pbkdfAlgo", s.pbkdfAlgo),
        text_field("encryptionMode", s.encryptionMode),
        text_field("encryptedFileFormat", s.encryptedFileFormat),
        optional_text_field("myIdSerialNumber", s.myIdSerialNumber),
        optional_text_field("myIdCommonName", s.myIdCommonName),
        optional_text_field("myIdIssuerOrganization", s.myIdIssuerOrganization),
        optional_text_field("myIdIssuerCountry", s.myIdIssuerCountry),
        optional_text_field("myIdIssuerName", s.myIdIssuerName),
        {"myIdStorage", true,
         [&s](const json& v) {
             return assign(tavrin::deserialize_storage_type(v, tavrin::StorageForms::ObjectOnly), s.myIdStorage);
         }},
        {"allowEncryptionWithoutSenderCert", true,
         [&s](const json& v) { return assign(read_bool(v), s.allowEncryptionWithoutSenderCert); }},
        text_field("myLanguage", s.myLanguage),
    };
    if (auto err = read_record(value, "VeduzSettings", fields)) return std::unexpected(*err);
    return s;
}

ReadResult<std::optional<tavrin::CertificateDetail>> read_certificate_detail(const json& value) {
    return tavrin::deserialize_certificate_detail(&value);
}

ReadResult<std::optional<CertificateParams>> read_certificate_params(const json& value) {
    if (value.is_null()) return std::optional<CertificateParams>();
    CertificateParams p;
    std::vector<Field> fields = {
        optional_text_field("recipientSerialNumber", p.recipientSerialNumber),
        optional_text_field("recipientCommonName", p.recipientCommonName),
    };
    if (auto err = read_record(value, "CertificateParams", fields)) return std::unexpected(*err);
    return std::optional<CertificateParams>(std::move(p));
}

CommandArgs CommandArgs::from_json(json value) {
    CommandArgs a;
    a.value_ = std::move(value);
    return a;
}

CommandArgs CommandArgs::from_bytes(std::vector<std::uint8_t>) {
    CommandArgs a;
    a.bytes_ = true;
    return a;
}

const json* CommandArgs::find(std::string_view key) const {
    if (bytes_ || !value_.is_object()) return nullptr;
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

std::string ArgReader::wrap(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
}

ReadResult<const json*> ArgReader::lookup(std::string_view key, bool optional) const {
    static const json null_value;
    if (args_.is_bytes())
        return std::unexpected(wrap(key, "command " + std::string(command_) + " expected a value for key " +
                                             std::string(key) + " but the IPC call used a bytes payload"));
    const json* v = args_.find(key);
    if (v) return v;
    if (optional) return &null_value;
    return std::unexpected(wrap(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

namespace {
template <class T, class F>
ReadResult<T> read_with(const ReadResult<const json*>& v, F reader,
                        const std::function<std::string(const std::string&)>& wrap) {
    if (!v) return std::unexpected(v.error());
    auto r = reader(**v);
    if (!r) return std::unexpected(wrap(r.error()));
    return std::move(*r);
}
}  // namespace

ReadResult<std::string> ArgReader::text(std::string_view key) const {
    return read_with<std::string>(lookup(key, false), read_string, [&](const std::string& e) { return wrap(key, e); });
}

ReadResult<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
    return read_with<std::optional<std::string>>(lookup(key, true), read_optional_string,
                                                 [&](const std::string& e) { return wrap(key, e); });
}

ReadResult<VeduzSettings> ArgReader::settings(std::string_view key) const {
    return read_with<VeduzSettings>(lookup(key, false), read_veduz_settings,
                                    [&](const std::string& e) { return wrap(key, e); });
}

ReadResult<std::optional<tavrin::CertificateDetail>> ArgReader::optional_certificate(std::string_view key) const {
    return read_with<std::optional<tavrin::CertificateDetail>>(lookup(key, true), read_certificate_detail,
                                                               [&](const std::string& e) { return wrap(key, e); });
}

ReadResult<std::optional<CertificateParams>> ArgReader::optional_certificate_params(std::string_view key) const {
    return read_with<std::optional<CertificateParams>>(lookup(key, true), read_certificate_params,
                                                       [&](const std::string& e) { return wrap(key, e); });
}

}  // namespace corvalen::gui
