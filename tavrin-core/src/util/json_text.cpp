/*
 * Words the errors of JSON readers and reads strings with those errors as the failure value. The
 * readers check the type themselves and pass a mismatch to invalid_type_message, which has
 * describe_json_value name what was found. The templates are defined here and instantiated at the
 * end for the two nlohmann value types in use.
 */
#include "util/json_text.hpp"

#include <cstdint>

#include "util/debug_text.hpp"

namespace tavrin {

template <class Json>
std::string describe_json_value(const Json& v) {
    using Type = nlohmann::json::value_t;
    switch (v.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return v.template get<bool>() ? "boolean `true`" : "boolean `false`";
        case Type::number_integer:
            return "integer `" + std::to_string(v.template get<std::int64_t>()) + "`";
        // Signed and unsigned integers are stored apart and must be read as such:
        // 18446744073709551615 fits only the unsigned type and would come out as -1 through int64.
        case Type::number_unsigned:
            return "integer `" + std::to_string(v.template get<std::uint64_t>()) + "`";
        case Type::number_float:
            return "floating point `" + debug_float(v.template get<double>()) + "`";
        case Type::string:
            return "string " + debug_quoted(v.template get_ref<const std::string&>());
        case Type::array:
            return "sequence";
        case Type::object:
            return "map";
        case Type::binary:
            return "byte array";
        case Type::discarded:
            break;
    }
    // Reached only for a discarded value, the marker nlohmann uses for a failed parse or a
    // filtered element.
    return "unit value";
}

template <class Json>
std::string invalid_type_message(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field_message(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// Nothing is converted to a string: true gives "invalid type: boolean `true`, expected a string".
// The type check also keeps get from throwing on a mismatch.
template <class Json>
std::expected<std::string, std::string> read_json_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type_message(v, "a string"));
    return v.template get<std::string>();
}

// Null is settled before the string check, which would refuse it. Any other type fails with the
// same message as read_json_string, and an empty string is a value, not none.
template <class Json>
std::expected<std::optional<std::string>, std::string> read_json_optional_string(const Json& v) {
    if (v.is_null()) return std::optional<std::string>();
    auto s = read_json_string(v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

// The header declares these same instantiations extern, so both lists must change together; a
// further Json type without an entry here would not link.
template std::string describe_json_value(const nlohmann::json&);
template std::string describe_json_value(const nlohmann::ordered_json&);
template std::string invalid_type_message(const nlohmann::json&, std::string_view);
template std::string invalid_type_message(const nlohmann::ordered_json&, std::string_view);
template std::expected<std::string, std::string> read_json_string(const nlohmann::json&);
template std::expected<std::string, std::string> read_json_string(const nlohmann::ordered_json&);
template std::expected<std::optional<std::string>, std::string> read_json_optional_string(const nlohmann::json&);
template std::expected<std::optional<std::string>, std::string> read_json_optional_string(
    const nlohmann::ordered_json&);

}  // namespace tavrin
