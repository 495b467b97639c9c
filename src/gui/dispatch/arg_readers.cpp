#include "gui/dispatch/arg_readers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>

#include "crypto/certificate_json.hpp"

namespace corvalen::gui {

using nlohmann::json;

namespace {

// Shortest round-trip digits, laid out the way the reader's float formatter
// does: "1.0", "0.001", "1e20", "1.5e-7".
std::string format_float(double d) {
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    if (sci[0] == '-') {
        out = "-";
        sci.erase(0, 1);
    }
    auto e = sci.find('e');
    std::string digits = sci.substr(0, e);
    std::erase(digits, '.');
    int exp10 = std::stoi(sci.substr(e + 1));
    int length = static_cast<int>(digits.size());
    int k = exp10 - length + 1;  // value = digits * 10^k
    int kk = length + k;         // position of the decimal point
    if (k >= 0 && kk <= 16) {
        out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (length > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(kk - 1);
    }
    return out;
}

// A string as a debug literal: quoted, with quotes, backslashes and control
// characters escaped.
std::string debug_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char hex[16];
                    std::snprintf(hex, sizeof hex, "\\u{%x}", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\"";
    return out;
}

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

std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + format_float(value.get<double>()) + "`";
        case json::value_t::string:
            return "string " + debug_string(value.get_ref<const std::string&>());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
            break;
    }
    return "unit value";
}

std::string invalid_type(const json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

ReadResult<std::string> read_string(const json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

ReadResult<std::optional<std::string>> read_optional_string(const json& value) {
    if (value.is_null()) return std::optional<std::string>();
    auto s = read_string(value);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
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
