/*
 * Converts CertificateDetail and StorageType to JSON and back, with a precise message for input
 * that does not fit. Writing to text builds an ordered object first, so keys come out in a fixed
 * order. Reading a detail accepts an object matched by key or an array matched by position; both
 * go through read_field, which hands storage to deserialize_storage_type. Errors return at once
 * through std::expected, so a caller gets the first problem met and never a half-filled detail.
 */
#include "crypto/certificate_json.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace tavrin {
namespace {

// Message texts placed after "expected"; no parsing depends on them. kVariantList has to be kept
// in step with the names storage_from_tag accepts.
constexpr const char* kDetailExpected = "struct CertificateDetail";
constexpr const char* kDetailLength = "struct CertificateDetail with 10 elements";
constexpr const char* kStorageExpected = "internally tagged enum StorageType";
constexpr const char* kTokenLength = "struct variant StorageType::Token with 1 element";
constexpr const char* kVariantList = "one of `token`, `keychain`, `unknown`";

std::string quote_debug(const std::string& s) {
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
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// to_chars gives the shortest text that reads back as the same double, so 1.0 arrives as "1" and
// needs the suffix. The "n" in the search set keeps "nan" and "inf" from getting one, and the "e"
// does so for exponents.
std::string float_text(double d) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
    std::string s(buf.data(), ec == std::errc() ? end : buf.data());
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 1.0, not 1
    return s;
}

std::string invalid_type(const std::string& found, const std::string& expected) {
    return "invalid type: " + found + ", expected " + expected;
}
std::string missing_field(const char* name) { return std::string("missing field `") + name + "`"; }
std::string invalid_length(std::size_t n, const std::string& expected) {
    return "invalid length " + std::to_string(n) + ", expected " + expected;
}

template <class Json>
std::expected<std::string, JsonReadError> read_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(describe_json_value(v), "a string"));
    return v.template get<std::string>();
}

template <class Json>
std::expected<std::optional<std::string>, JsonReadError> read_optional_string(const Json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto s = read_string(v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

// A token comes back with an empty slot, which the caller must fill. Names match exactly, so
// "Token" is an unknown variant.
template <class Json>
std::expected<StorageType, JsonReadError> storage_from_tag(const Json& tag) {
    if (!tag.is_string()) return std::unexpected(invalid_type(describe_json_value(tag), "variant identifier"));
    const auto& name = tag.template get_ref<const std::string&>();
    if (name == "token") return StorageType::token("");
    if (name == "keychain") return StorageType::keychain();
    if (name == "unknown") return StorageType::unknown();
    return std::unexpected("unknown variant `" + name + "`, expected " + kVariantList);
}

// Fields of a detail in declaration order; storage is handled apart.
enum Field { FirstName, LastName, SerialNumber, CommonName, Email, IssuerOrg, IssuerCountry, IssuerName, Storage, Id };
// The order must match enum Field: an index here selects the member to fill and is also the
// position in the array form. Reordering one list alone would put values in the wrong members.
constexpr std::array<const char*, 10> kFieldNames = {
    "firstName",          "lastName",      "serialNumber", "commonName", "emailAddress",
    "issuerOrganization", "issuerCountry", "issuerName",   "storage",    "id"};

// Email and Storage give nullptr because they are not plain strings. read_field handles both
// before it dereferences the result, so a new field of another type needs its own branch there.
std::string* text_field(CertificateDetail& d, int f) {
    switch (f) {
        case FirstName:
            return &d.firstName;
        case LastName:
            return &d.lastName;
        case SerialNumber:
            return &d.serialNumber;
        case CommonName:
            return &d.commonName;
        case IssuerOrg:
            return &d.issuerOrganization;
        case IssuerCountry:
            return &d.issuerCountry;
        case IssuerName:
            return &d.issuerName;
        case Id:
            return &d.id;
        default:
            return nullptr;
    }
}

template <class Json>
std::expected<void, JsonReadError> read_field(CertificateDetail& d, int f, const Json& v) {
    if (f == Email) {
        auto e = read_optional_string(v);
        if (!e) return std::unexpected(e.error());
        d.emailAddress = std::move(*e);
    } else if (f == Storage) {
        auto s = deserialize_storage_type(v);
        if (!s) return std::unexpected(s.error());
        d.storage = std::move(*s);
    } else {
        auto s = read_string(v);
        if (!s) return std::unexpected(s.error());
        *text_field(d, f) = std::move(*s);
    }
    return {};
}

}  // namespace

// Parsed text gives an unsigned number for 5 and a signed one for -5, yet both are described as
// "integer". Arrays and objects are named by kind only, without their contents.
template <class Json>
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + float_text(v.template get<double>()) + "`";
        case nlohmann::json::value_t::string:
            return "string " + quote_debug(v.template get_ref<const std::string&>());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        case nlohmann::json::value_t::binary:
            return "byte array";
        default:
            return "unexpected value";
    }
}

// ordered_json keeps insertion order, so type is written before slot: {"type":"token","slot":"A"}.
// Only a token has a slot key.
nlohmann::ordered_json storage_type_to_json(const StorageType& storage) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (const auto* t = std::get_if<StorageType::Token>(&storage.value)) {
        j["type"] = "token";
        j["slot"] = t->slot;
    } else if (std::holds_alternative<StorageType::Keychain>(storage.value)) {
        j["type"] = "keychain";
    } else {
        j["type"] = "unknown";
    }
    return j;
}

// Holds the same data as storage_type_to_json, but plain nlohmann::json sorts its keys, so dumping
// this value puts slot before type.
nlohmann::json convert_storage_type_to_value(const StorageType& storage) {
    nlohmann::json j = nlohmann::json::object();
    if (const auto* t = std::get_if<StorageType::Token>(&storage.value)) {
        j["type"] = "token";
        j["slot"] = t->slot;
    } else {
        j["type"] = std::holds_alternative<StorageType::Keychain>(storage.value) ? "keychain" : "unknown";
    }
    return j;
}

// Keys are inserted in the order of kFieldNames. An absent email is written as null, not left out,
// so all ten keys are present.
nlohmann::ordered_json certificate_detail_to_json(const CertificateDetail& d) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["firstName"] = d.firstName;
    j["lastName"] = d.lastName;
    j["serialNumber"] = d.serialNumber;
    j["commonName"] = d.commonName;
    j["emailAddress"] = d.emailAddress ? nlohmann::ordered_json(*d.emailAddress) : nlohmann::ordered_json(nullptr);
    j["issuerOrganization"] = d.issuerOrganization;
    j["issuerCountry"] = d.issuerCountry;
    j["issuerName"] = d.issuerName;
    j["storage"] = storage_type_to_json(d.storage);
    j["id"] = d.id;
    return j;
}

// A detail read from elsewhere may hold bytes that are not UTF-8; they are
// replaced rather than letting the writer throw.
std::string serialize_certificate_detail(const CertificateDetail& detail) {
    return certificate_detail_to_json(detail).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string serialize_storage_type(const StorageType& storage) {
    return storage_type_to_json(storage).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An object needs type, plus slot for a token; other keys are ignored. The array form, tag first
// and slot second, is read only when forms allows it; otherwise an array falls through to the
// invalid type error at the end.
template <class Json>
std::expected<StorageType, JsonReadError> deserialize_storage_type(const Json& value, StorageForms forms) {
    if (value.is_object()) {
        auto tag = value.find("type");
        if (tag == value.end()) return std::unexpected(missing_field("type"));
        auto storage = storage_from_tag(*tag);
        if (!storage) return storage;
        if (auto* token = std::get_if<StorageType::Token>(&storage->value)) {
            auto slot = value.find("slot");
            if (slot == value.end()) return std::unexpected(missing_field("slot"));
            auto s = read_string(*slot);
            if (!s) return std::unexpected(s.error());
            token->slot = std::move(*s);
        }
        return storage;
    }
    if (value.is_array() && forms == StorageForms::ObjectOrArray) {
        if (value.empty()) return std::unexpected(missing_field("type"));
        auto storage = storage_from_tag(value[0]);
        if (!storage) return storage;
        if (auto* token = std::get_if<StorageType::Token>(&storage->value)) {
            // The tag is not counted in these lengths: ["token"] reports length 0 and
            // ["token","a","b"] reports length 2. A slot of the wrong type is reported before
            // extra elements are.
            if (value.size() < 2) return std::unexpected(invalid_length(0, kTokenLength));
            auto s = read_string(value[1]);
            if (!s) return std::unexpected(s.error());
            if (value.size() > 2) return std::unexpected(invalid_length(value.size() - 1, "1 element in sequence"));
            token->slot = std::move(*s);
        }
        return storage;
    }
    return std::unexpected(invalid_type(describe_json_value(value), kStorageExpected));
}

// A null pointer and a JSON null both succeed with an empty optional, which keeps absence apart
// from a malformed value.
template <class Json>
std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(const Json* value) {
    if (!value || value->is_null()) return std::optional<CertificateDetail>{};
    CertificateDetail d;
    d.storage = StorageType::unknown();
    if (value->is_object()) {
        std::array<bool, kFieldNames.size()> seen{};
        // Keys that match no name are skipped. With several bad values the first in iteration
        // order is reported: sorted key order for nlohmann::json, insertion order for
        // ordered_json.
        for (auto it = value->begin(); it != value->end(); ++it) {
            for (std::size_t f = 0; f < kFieldNames.size(); ++f) {
                if (it.key() != kFieldNames[f]) continue;
                if (auto r = read_field(d, static_cast<int>(f), it.value()); !r) return std::unexpected(r.error());
                seen[f] = true;
            }
        }
        // Runs only after the values present have been read, so a wrong type is reported ahead of
        // a missing key. The email alone may be absent.
        for (std::size_t f = 0; f < kFieldNames.size(); ++f) {
            if (!seen[f] && f != Email) return std::unexpected(missing_field(kFieldNames[f]));
        }
        return std::optional<CertificateDetail>(std::move(d));
    }
    if (value->is_array()) {
        for (std::size_t f = 0; f < kFieldNames.size(); ++f) {
            // Here every position must exist, the email's included, though that element may be
            // null. Elements are read before the length is judged: three good strings report
            // length 3, but [1] reports an invalid type.
            if (f >= value->size()) return std::unexpected(invalid_length(f, kDetailLength));
            if (auto r = read_field(d, static_cast<int>(f), (*value)[f]); !r) return std::unexpected(r.error());
        }
        if (value->size() > kFieldNames.size())
            return std::unexpected(invalid_length(value->size(), "fewer elements in array"));
        return std::optional<CertificateDetail>(std::move(d));
    }
    return std::unexpected(invalid_type(describe_json_value(*value), kDetailExpected));
}

// The template bodies are defined in this source file, so other sources can link only against the
// types instantiated here; another JSON type needs its own lines.
template std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(
    const nlohmann::json*);
template std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(
    const nlohmann::ordered_json*);
template std::expected<StorageType, JsonReadError> deserialize_storage_type(const nlohmann::json&, StorageForms);
template std::expected<StorageType, JsonReadError> deserialize_storage_type(const nlohmann::ordered_json&,
                                                                            StorageForms);
template std::string describe_json_value(const nlohmann::json&);
template std::string describe_json_value(const nlohmann::ordered_json&);

}  // namespace tavrin
