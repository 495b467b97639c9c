#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "certs/certificate_detail.hpp"
#include "util/json_text.hpp"

namespace tavrin {

// Writers keep declaration order: the ten detail members, and "type" first
// in a storage object. Replies are compact.
nlohmann::ordered_json certificate_detail_to_json(const CertificateDetail& detail);
nlohmann::ordered_json storage_type_to_json(const StorageType& storage);
// The storage as a value for the settings store, whose member order is its own.
nlohmann::json convert_storage_type_to_value(const StorageType& storage);

// A read error carries a message in the vocabulary of the argument readers:
// "missing field `id`", "invalid type: integer `5`, expected a string",
// "invalid length 9, expected struct CertificateDetail with 10 elements",
// "unknown variant `Token`, expected one of `token`, `keychain`, `unknown`".
using JsonReadError = std::string;

// A missing value (nullptr) or null gives no detail.
template <class Json>
std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(const Json* value);

enum class StorageForms : std::uint8_t {
    ObjectOrArray,  // a stored value: the object, or [tag, slot]
    ObjectOnly,     // a command argument
};
template <class Json>
std::expected<StorageType, JsonReadError> deserialize_storage_type(const Json& value,
                                                                   StorageForms forms = StorageForms::ObjectOrArray);

extern template std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(
    const nlohmann::json*);
extern template std::expected<std::optional<CertificateDetail>, JsonReadError> deserialize_certificate_detail(
    const nlohmann::ordered_json*);
extern template std::expected<StorageType, JsonReadError> deserialize_storage_type(const nlohmann::json&, StorageForms);
extern template std::expected<StorageType, JsonReadError> deserialize_storage_type(const nlohmann::ordered_json&,
                                                                                   StorageForms);

}  // namespace tavrin
