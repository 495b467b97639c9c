/*
 * Writes certificate details and storage kinds as JSON and reads them back, handing read failures
 * to the caller as messages. Both storage writers share one template, so the ordered and the plain
 * JSON types get the same members. A detail is read through a table that ties each member name to
 * a reader filling the result in place, and its storage member goes through the storage reader
 * that is also offered on its own. That reader decodes the tag first, because the tag decides
 * whether a slot is needed.
 */
#include "certs/certificate_json.hpp"

#include "util/json_text.hpp"
#include "util/record_reader.hpp"

namespace tavrin {
namespace {

constexpr const char* kStorageExpected = "internally tagged enum StorageType";
constexpr const char* kTokenLength = "struct variant StorageType::Token with 1 element";
constexpr const char* kVariantList = "one of `token`, `keychain`, `unknown`";

// Matches the tag exactly, case included. A token comes back without its real slot, so the caller
// must fill that in before handing the value on.
template <class Json>
std::expected<StorageType, JsonReadError> storage_from_tag(const Json& tag) {
    if (!tag.is_string()) return std::unexpected(invalid_type_message(tag, "variant identifier"));
    // get_ref throws on a value of another type, so the string test above has to come first.
    const auto& name = tag.template get_ref<const std::string&>();
    if (name == "token") return StorageType::token("");
    if (name == "keychain") return StorageType::keychain();
    if (name == "unknown") return StorageType::unknown();
    return std::unexpected("unknown variant `" + name + "`, expected " + kVariantList);
}

// "type" first; the settings store keeps its own member order.
template <class Json>
Json storage_json(const StorageType& storage) {
    Json j = Json::object();
    if (const auto* t = std::get_if<StorageType::Token>(&storage.value)) {
        j["type"] = "token";
        j["slot"] = t->slot;
    } else {
        // Only a token carries a slot. An alternative that is neither Token nor Keychain is
        // written as "unknown".
        j["type"] = std::holds_alternative<StorageType::Keychain>(storage.value) ? "keychain" : "unknown";
    }
    return j;
}

}  // namespace

nlohmann::ordered_json storage_type_to_json(const StorageType& storage) {
    return storage_json<nlohmann::ordered_json>(storage);
}

nlohmann::json convert_storage_type_to_value(const StorageType& storage) {
    return storage_json<nlohmann::json>(storage);
}

nlohmann::ordered_json certificate_detail_to_json(const CertificateDetail& d) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["firstName"] = d.firstName;
    j["lastName"] = d.lastName;
    j["serialNumber"] = d.serialNumber;
    j["commonName"] = d.commonName;
    // A missing address is written as an explicit null, so the member is present in every reply.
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
template <class Json>
std::expected<StorageType, JsonReadError> deserialize_storage_type(const Json& value, StorageForms forms) {
    // In the object form other members are ignored: {"type":"keychain","slot":5} reads as
    // keychain, and its slot is never looked at.
    if (value.is_object()) {
        auto tag = value.find("type");
        if (tag == value.end()) return std::unexpected(missing_field_message("type"));
        auto storage = storage_from_tag(*tag);
        if (!storage) return storage;
        // The pointer leads into the result itself, so assigning the slot below completes the
        // value that is returned.
        if (auto* token = std::get_if<StorageType::Token>(&storage->value)) {
            auto slot = value.find("slot");
            if (slot == value.end()) return std::unexpected(missing_field_message("slot"));
            auto s = read_json_string(*slot);
            if (!s) return std::unexpected(s.error());
            token->slot = std::move(*s);
        }
        return storage;
    }
    // With ObjectOnly an array skips this branch and ends in the invalid type message at the
    // bottom.
    if (value.is_array() && forms == StorageForms::ObjectOrArray) {
        if (value.empty()) return std::unexpected(missing_field_message("type"));
        auto storage = storage_from_tag(value[0]);
        if (!storage) return storage;
        if (auto* token = std::get_if<StorageType::Token>(&storage->value)) {
            // Lengths in these messages leave out the tag: ["token"] is reported as length 0, and
            // ["token","a","b"], of size 3, as length 2.
            if (value.size() < 2) return std::unexpected(invalid_length_message(0, kTokenLength));
            auto s = read_json_string(value[1]);
            if (!s) return std::unexpected(s.error());
            // Tested after the slot has been read, so ["token",5,6] is reported for the type of
            // its slot and not for its length.
            if (value.size() > 2)
                return std::unexpected(invalid_length_message(value.size() - 1, "1 element in sequence"));
            token->slot = std::move(*s);
        }
        return storage;
    }
    return std::unexpected(invalid_type_message(value, kStorageExpected));
}

template <class Json>
std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(const Json* value) {
    // This is a success holding an empty optional, which callers must tell apart from the error
    // case.
    if (!value || value->is_null()) return std::optional<CertificateDetail>{};
    CertificateDetail d;
    d.storage = StorageType::unknown();
    // Each reader writes into d by reference, so d has to outlive the read_record call.
    const auto text = [](std::string& target) {
        return read_into<Json>(target, [](const Json& v) { return read_json_string(v); });
    };
    // The rows stand in the order certificate_detail_to_json writes its members; keep the two in
    // step. Storage is read with the default forms, so a detail may hold it as an array too.
    const RecordField<Json> fields[] = {
        {"firstName", true, text(d.firstName)},
        {"lastName", true, text(d.lastName)},
        {"serialNumber", true, text(d.serialNumber)},
        {"commonName", true, text(d.commonName)},
        {"emailAddress", false,
         read_into<Json>(d.emailAddress, [](const Json& v) { return read_json_optional_string(v); })},
        {"issuerOrganization", true, text(d.issuerOrganization)},
        {"issuerCountry", true, text(d.issuerCountry)},
        {"issuerName", true, text(d.issuerName)},
        {"storage", true, read_into<Json>(d.storage, [](const Json& v) { return deserialize_storage_type(v); })},
        {"id", true, text(d.id)},
    };
    // The sense is the reverse of std::expected: a value here is the error. A detail filled only
    // in part is dropped with it.
    if (auto e = read_record(*value, "CertificateDetail", fields, RecordArray::InOrder)) return std::unexpected(*e);
    return std::optional<CertificateDetail>(std::move(d));
}

// The header declares these instantiations extern, so they must be defined here. Another JSON type
// needs a line in both places, or it will not link.
template std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(
    const nlohmann::json*);
template std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(
    const nlohmann::ordered_json*);
template std::expected<StorageType, JsonReadError> deserialize_storage_type(const nlohmann::json&, StorageForms);
template std::expected<StorageType, JsonReadError> deserialize_storage_type(const nlohmann::ordered_json&,
                                                                            StorageForms);

}  // namespace tavrin
