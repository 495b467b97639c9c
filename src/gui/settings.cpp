/*
 * Reads, checks and writes the settings record as JSON, with one strict reader and one lenient
 * one. The strict path starts at read_settings_argument, takes an object or an array, hands each
 * known value to read_field and stops at the first bad or missing one with a message. The lenient
 * path, read_stored_settings, asks a getter for each key and replaces what is absent or of the
 * wrong type, so it cannot fail. Both paths rebuild the storage value through the same helpers.
 * to_json turns a record or a result into a reply.
 */
#include "gui/settings.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace corvalen::gui {
namespace {

namespace key = settings_key;
using nlohmann::json;

constexpr std::string_view kStorageExpectation = "internally tagged enum StorageType";
constexpr std::string_view kSettingsExpectation = "struct VeduzSettings";
// Must agree with the entries of kFieldNames, the cases 0 to 11 in read_field and the number
// written out in the length message of read_settings_array.
constexpr std::size_t kSettingsFieldCount = 12;

// With the number 5 and "a string" this gives: invalid type: integer `5`, expected a string.
std::string invalid_type(const json& found, std::string_view expected) {
    return "invalid type: " + describe_unexpected_json(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

// Debug-style quoting of a string value, as the readers' messages show it.
std::string quote(const std::string& s) {
    std::string out = "\"";
    // Taken as unsigned, so bytes from 0x80 up, the parts of longer UTF-8 characters, do not
    // compare as below 0x20 and are copied unchanged.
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
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

// Nothing is converted: the number 5 is refused and does not become "5".
std::expected<std::string, std::string> read_text(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

// Two levels of result: the outer one tells whether the value could be read, the inner one whether
// there is a text. Null is a good read with no text, while a number is an error.
std::expected<std::optional<std::string>, std::string> read_optional_text(const json& v) {
    if (v.is_null()) return std::optional<std::string>{};
    auto text = read_text(v);
    if (!text) return std::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// The numbers 0 and 1 and the text "true" are refused as well.
std::expected<bool, std::string> read_flag(const json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

// Built afresh from the two known members, so extra members of the input do not get through.
StorageTypeJson storage_token(std::string slot) {
    StorageTypeJson out;
    out["type"] = "token";
    out["slot"] = std::move(slot);
    return out;
}

// Holds the tag alone: a slot sent along with "keychain" or "unknown" is dropped.
StorageTypeJson storage_tag_only(std::string_view tag) {
    StorageTypeJson out;
    out["type"] = std::string(tag);
    return out;
}

// The tag of a storage value, or the reader's message.
std::expected<std::string, std::string> read_storage_tag(const json& tag) {
    if (!tag.is_string()) return std::unexpected(invalid_type(tag, "variant identifier"));
    std::string name = tag.get<std::string>();
    // The comparison is exact, so "Token" is refused. A name added here must also be added to the
    // message below.
    if (name != "token" && name != "keychain" && name != "unknown")
        return std::unexpected("unknown variant `" + name + "`, expected one of `token`, `keychain`, `unknown`");
    return name;
}

// The slot is looked at only after the tag turned out to be "token". So
// {"type":"keychain","slot":5} is accepted and comes back as {"type":"keychain"}, although 5 would
// be a wrong slot for a token.
std::expected<StorageTypeJson, std::string> read_storage_object(const json& value) {
    const auto type = value.find("type");
    if (type == value.end()) return std::unexpected(missing_field("type"));
    auto tag = read_storage_tag(*type);
    if (!tag) return std::unexpected(tag.error());
    if (*tag != "token") return storage_tag_only(*tag);
    const auto slot = value.find("slot");
    if (slot == value.end()) return std::unexpected(missing_field("slot"));
    auto text = read_text(*slot);
    if (!text) return std::unexpected(text.error());
    return storage_token(std::move(*text));
}

// The same value by position: ["token","A"] reads like {"type":"token","slot":"A"}. Elements after
// the ones needed are ignored, unlike in read_settings_array.
std::expected<StorageTypeJson, std::string> read_storage_array(const json& value) {
    if (value.empty()) return std::unexpected(missing_field("type"));
    auto tag = read_storage_tag(value[0]);
    if (!tag) return std::unexpected(tag.error());
    if (*tag != "token") return storage_tag_only(*tag);
    // The length in the message does not count the tag, so ["token"] is reported as length 0.
    if (value.size() < 2)
        return std::unexpected("invalid length 0, expected struct variant StorageType::Token with 1 element");
    auto text = read_text(value[1]);
    if (!text) return std::unexpected(text.error());
    return storage_token(std::move(*text));
}

// Reads one field of the settings argument by its declaration index.
std::expected<void, std::string> read_field(VeduzSettings& s, std::size_t index, const json& v) {
    auto set_text = [&](std::string& field) -> std::expected<void, std::string> {
        auto t = read_text(v);
        if (!t) return std::unexpected(t.error());
        field = std::move(*t);
        return {};
    };
    // Null clears the field and counts as success, whereas set_text refuses null.
    auto set_optional = [&](std::optional<std::string>& field) -> std::expected<void, std::string> {
        auto t = read_optional_text(v);
        if (!t) return std::unexpected(t.error());
        field = std::move(*t);
        return {};
    };
    switch (index) {
        case 0:
            return set_text(s.cipherAlgo);
        case 1:
            return set_text(s.pbkdfAlgo);
        case 2:
            return set_text(s.encryptionMode);
        case 3:
            return set_text(s.encryptedFileFormat);
        case 4:
            return set_optional(s.myIdSerialNumber);
        case 5:
            return set_optional(s.myIdCommonName);
        case 6:
            return set_optional(s.myIdIssuerOrganization);
        case 7:
            return set_optional(s.myIdIssuerCountry);
        case 8:
            return set_optional(s.myIdIssuerName);
        // Uses the argument reader, so the storage value must be an object here, even when the
        // settings themselves came as an array.
        case 9: {
            auto st = read_storage_type_argument(v);
            if (!st) return std::unexpected(st.error());
            s.myIdStorage = std::move(*st);
            return {};
        }
        case 10: {
            auto f = read_flag(v);
            if (!f) return std::unexpected(f.error());
            s.allowEncryptionWithoutSenderCert = *f;
            return {};
        }
        default:
            return set_text(s.myLanguage);
    }
}

// The order is a contract: a name's position is the case number in read_field and the element's
// place in the array form. Moving an entry without its case would store values in the wrong
// fields.
constexpr std::array<std::string_view, kSettingsFieldCount> kFieldNames = {key::kCipherAlgo,
                                                                           key::kPbkdfAlgo,
                                                                           key::kEncryptionMode,
                                                                           key::kEncryptedFileFormat,
                                                                           key::kMyIdSerialNumber,
                                                                           key::kMyIdCommonName,
                                                                           key::kMyIdIssuerOrganization,
                                                                           key::kMyIdIssuerCountry,
                                                                           key::kMyIdIssuerName,
                                                                           key::kMyIdStorage,
                                                                           key::kAllowEncryptionWithoutSenderCert,
                                                                           key::kMyLanguage};

// Positions 4 to 8 are the five identity texts. The storage value at 9 is not among them, so an
// object without it is refused. The array form does not ask this function: there a missing text
// must be sent as null.
bool is_optional_field(std::size_t index) { return index >= 4 && index <= 8; }

// Values are read first and gaps are looked for afterwards, so a bad value is reported even when
// another field is missing. The defaults it starts from can survive only in the optional fields,
// since a missing required one ends in an error.
std::expected<VeduzSettings, std::string> read_settings_object(const json& value) {
    VeduzSettings s = create_default_veduz_settings();
    std::array<bool, kSettingsFieldCount> seen{};
    // Members are taken in the byte order of their keys, so the first bad
    // value reported does not depend on how the page ordered them.
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    // If both cipherAlgo and allowEncryptionWithoutSenderCert hold bad values, the second is
    // reported, as "a" sorts before "c".
    std::sort(keys.begin(), keys.end());
    for (const std::string& k : keys) {
        const auto field = std::find(kFieldNames.begin(), kFieldNames.end(), k);
        // Unknown keys are skipped without an error.
        if (field == kFieldNames.end()) continue;
        const auto index = static_cast<std::size_t>(field - kFieldNames.begin());
        auto ok = read_field(s, index, value.at(k));
        if (!ok) return std::unexpected(ok.error());
        seen[index] = true;
    }
    // Gaps are reported in declaration order: with cipherAlgo and myLanguage both missing, the
    // message names cipherAlgo.
    for (std::size_t i = 0; i < kSettingsFieldCount; ++i) {
        if (!seen[i] && !is_optional_field(i)) return std::unexpected(missing_field(kFieldNames[i]));
    }
    return s;
}

// Elements are read one by one before the length is judged. Three good elements give "invalid
// length 3", but a bad first element is reported as a wrong type, however short the array is.
std::expected<VeduzSettings, std::string> read_settings_array(const json& value) {
    VeduzSettings s = create_default_veduz_settings();
    for (std::size_t i = 0; i < kSettingsFieldCount; ++i) {
        if (i >= value.size())
            return std::unexpected("invalid length " + std::to_string(i) + ", expected " +
                                   std::string(kSettingsExpectation) + " with 12 elements");
        auto ok = read_field(s, i, value[i]);
        if (!ok) return std::unexpected(ok.error());
    }
    // Reached only after the first twelve elements were accepted; thirteen then give "invalid
    // length 13".
    if (value.size() > kSettingsFieldCount)
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    return s;
}

// A value of the wrong type counts as absent, so one damaged entry costs one setting and not the
// whole read. An empty text is still a text and is kept.
std::string stored_text(const StoredValueGetter& get, std::string_view k, std::string fallback) {
    const auto v = get(k);
    if (v && v->is_string()) return v->get<std::string>();
    return fallback;
}

// Absent, null and wrongly typed values all come out as no text; there is no fallback to pass.
std::optional<std::string> stored_optional_text(const StoredValueGetter& get, std::string_view k) {
    const auto v = get(k);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Keeps the key in the reply with null as its value, so the page finds it whether or not there is
// a text.
ReplyJson optional_text_json(const std::optional<std::string>& t) { return t ? ReplyJson(*t) : ReplyJson(nullptr); }

}  // namespace

// The defaults are those of the struct itself, so a change there reaches the stored reader and
// both argument readers.
VeduzSettings create_default_veduz_settings() { return VeduzSettings{}; }

// Stands in wherever no storage is known: for unreadable stored values and after without_identity.
StorageTypeJson unknown_storage_type() { return storage_tag_only("unknown"); }

// Keys are written in the order of kFieldNames, and each one is present, so the object form of
// read_settings_argument finds no field missing when the page sends the record back.
ReplyJson to_json(const VeduzSettings& s) {
    ReplyJson out = ReplyJson::object();
    out["cipherAlgo"] = s.cipherAlgo;
    out["pbkdfAlgo"] = s.pbkdfAlgo;
    out["encryptionMode"] = s.encryptionMode;
    out["encryptedFileFormat"] = s.encryptedFileFormat;
    out["myIdSerialNumber"] = optional_text_json(s.myIdSerialNumber);
    out["myIdCommonName"] = optional_text_json(s.myIdCommonName);
    out["myIdIssuerOrganization"] = optional_text_json(s.myIdIssuerOrganization);
    out["myIdIssuerCountry"] = optional_text_json(s.myIdIssuerCountry);
    out["myIdIssuerName"] = optional_text_json(s.myIdIssuerName);
    out["myIdStorage"] = s.myIdStorage;
    out["allowEncryptionWithoutSenderCert"] = s.allowEncryptionWithoutSenderCert;
    out["myLanguage"] = s.myLanguage;
    return out;
}

// Both optional members turn into null when unset. Whether success agrees with them is up to
// whoever fills the result.
ReplyJson to_json(const SettingsResult& r) {
    ReplyJson out = ReplyJson::object();
    out["success"] = r.success;
    out["settings"] = r.settings ? to_json(*r.settings) : ReplyJson(nullptr);
    out["errorKey"] = optional_text_json(r.errorKey);
    return out;
}

// Scalars are shown with their value, containers only by kind, which keeps a message short however
// large the argument was.
std::string describe_unexpected_json(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case json::value_t::number_float: {
            std::string text = value.dump();
            // A float written without point or exponent gets ".0", so it cannot be mistaken for an
            // integer. A value that is not finite is dumped as null, has no digits and is left
            // alone.
            if (text.find_first_of(".eE") == std::string::npos && text.find_first_of("0123456789") != std::string::npos)
                text += ".0";
            return "floating point `" + text + "`";
        }
        case json::value_t::string:
            return "string " + quote(value.get<std::string>());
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

// Asks the getter for each key in turn and judges each answer by itself, so one bad entry does not
// affect the others. The five identity texts have no default and stay empty when unusable.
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
    // Anything but a stored true gives false; the defaults are not consulted for this flag.
    s.allowEncryptionWithoutSenderCert = flag && flag->is_boolean() && flag->get<bool>();
    s.myLanguage = stored_text(get, key::kMyLanguage, defaults.myLanguage);
    return s;
}

StorageTypeJson read_stored_storage_type(const std::optional<json>& value) {
    if (!value) return unknown_storage_type();
    // Starts as a failed read, so a text, number or null, which neither branch below takes, ends
    // in the unknown storage value. The error text is dropped, as this reader reports nothing.
    std::expected<StorageTypeJson, std::string> read = std::unexpected(std::string());
    if (value->is_object()) read = read_storage_object(*value);
    if (value->is_array()) read = read_storage_array(*value);
    return read ? std::move(*read) : unknown_storage_type();
}

// Takes the object form only; the array form is accepted just for stored values.
std::expected<StorageTypeJson, std::string> read_storage_type_argument(const json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, kStorageExpectation));
    return read_storage_object(value);
}

// The two forms differ in strictness: an object may leave out the optional texts and carry unknown
// keys, while an array must have exactly twelve elements.
std::expected<VeduzSettings, std::string> read_settings_argument(const json& value) {
    if (value.is_object()) return read_settings_object(value);
    if (value.is_array()) return read_settings_array(value);
    return std::unexpected(invalid_type(value, kSettingsExpectation));
}

// Needs both the serial number and the common name, each present and not empty. The issuer fields
// and the storage value play no part. Presence is tested first because an empty optional must not
// be dereferenced.
bool has_identity_to_check(const VeduzSettings& s) {
    return s.myIdSerialNumber && !s.myIdSerialNumber->empty() && s.myIdCommonName && !s.myIdCommonName->empty();
}

// Works on its own copy, so the caller's record stays as it was. The encryption choices, the
// certificate flag and the language are carried over.
VeduzSettings without_identity(VeduzSettings s) {
    s.myIdSerialNumber.reset();
    s.myIdCommonName.reset();
    s.myIdIssuerOrganization.reset();
    s.myIdIssuerCountry.reset();
    s.myIdIssuerName.reset();
    s.myIdStorage = unknown_storage_type();
    return s;
}

}  // namespace corvalen::gui
