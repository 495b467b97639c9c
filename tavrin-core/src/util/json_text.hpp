#pragma once

// The vocabulary of JSON read errors, shared by every reader whose failure
// texts reach the page: "invalid type: integer `5`, expected a string",
// "invalid length 9, expected ...", "missing field `id`".

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin {

// How a value shows in a type error: "integer `5`", "floating point `1.5`",
// "boolean `true`", "string \"x\"", "null", "sequence", "map".
template <class Json>
std::string describe_json_value(const Json& value);

template <class Json>
std::string invalid_type_message(const Json& found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view field);

template <class Json>
std::expected<std::string, std::string> read_json_string(const Json& value);
// Null gives none.
template <class Json>
std::expected<std::optional<std::string>, std::string> read_json_optional_string(const Json& value);

extern template std::string describe_json_value(const nlohmann::json&);
extern template std::string describe_json_value(const nlohmann::ordered_json&);
extern template std::string invalid_type_message(const nlohmann::json&, std::string_view);
extern template std::string invalid_type_message(const nlohmann::ordered_json&, std::string_view);
extern template std::expected<std::string, std::string> read_json_string(const nlohmann::json&);
extern template std::expected<std::string, std::string> read_json_string(const nlohmann::ordered_json&);
extern template std::expected<std::optional<std::string>, std::string> read_json_optional_string(const nlohmann::json&);
extern template std::expected<std::optional<std::string>, std::string> read_json_optional_string(
    const nlohmann::ordered_json&);

}  // namespace tavrin
