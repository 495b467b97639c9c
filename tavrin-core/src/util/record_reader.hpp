#pragma once

// Reading a record given as an object of named members or as an array of
// its fields in order, the two forms every record reader here accepts.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json_text.hpp"

namespace tavrin {

// What the reader needs of a value type: is_object, is_array, size, at,
// each_member (calls f(key, value) in the value's own member order, stopping
// at the first reason f gives) and not_a_record (the type error naming what
// was expected). Specialised for nlohmann's trees below; a reader with a tree
// of its own specialises it beside that tree.
template <class Value>
struct RecordValue;

template <class Value>
struct RecordField {
    using Read = std::function<std::optional<std::string>(const Value&)>;
    std::string_view key;
    bool required;
    Read read;                 // stores the value; gives the reason when it cannot
    std::string_view alias{};  // a second accepted key; empty for none
};

// A field reader from `read`, which gives the value or the reason (a
// std::expected); the value goes to `target`.
template <class Value, class T, class F>
typename RecordField<Value>::Read read_into(T& target, F read) {
    return [&target, read](const Value& v) -> std::optional<std::string> {
        auto r = read(v);
        if (!r) return std::string(r.error());
        target = std::move(*r);
        return std::nullopt;
    };
}

enum class RecordArray : std::uint8_t {
    // A length other than the field count fails before any element is read.
    ExactLength,
    // One element per field, but the optional fields after the last required
    // one may be left off the end (they keep their values, as in the object
    // form), so that a record that gains an optional field at its end still
    // reads the arrays written before it. Any other length fails before any
    // element is read.
    OptionalTail,
    // Elements are read in turn: too few fail at the first one missing, too
    // many after the last field ("expected fewer elements in array").
    InOrder,
};

// The fewest elements an array form of `fields` may hold under `array`.
template <class Fields>
std::size_t fewest_elements(const Fields& fields, RecordArray array) {
    std::size_t least = std::size(fields);
    if (array == RecordArray::OptionalTail)
        while (least > 0 && !fields[least - 1].required) --least;
    return least;
}

// What a length error expects: "struct <record> with 7 elements", or "with 6
// to 7 elements" where an optional tail may be left off.
inline std::string record_with_count(std::string_view record, std::size_t least, std::size_t count) {
    const std::string counts =
        least == count ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(count);
    return "struct " + std::string(record) + " with " + counts + " elements";
}

// The object form reads members in the value's order, skips unknown keys,
// fails on a field met twice (by key or alias), then on the first required
// field not met, in field order; a field not met keeps its value. The array
// form follows `array`. Anything else is a type error for "struct <record>".
// Gives the reason on failure, in the vocabulary of util/json_text.hpp.
template <class Value>
std::optional<std::string> read_record(const Value& value, std::string_view record,
                                       std::span<const RecordField<std::type_identity_t<Value>>> fields,
                                       RecordArray array) {
    using Access = RecordValue<Value>;
    if (Access::is_object(value)) {
        std::vector<bool> seen(fields.size(), false);
        auto failed = Access::each_member(value, [&](std::string_view key, const Value& member) {
            for (std::size_t f = 0; f < fields.size(); ++f) {
                if (key != fields[f].key && (fields[f].alias.empty() || key != fields[f].alias)) continue;
                if (seen[f]) return std::optional<std::string>("duplicate field `" + std::string(fields[f].key) + "`");
                seen[f] = true;
                return fields[f].read(member);
            }
            return std::optional<std::string>();
        });
        if (failed) return failed;
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (fields[f].required && !seen[f]) return missing_field_message(fields[f].key);
        }
        return std::nullopt;
    }
    if (Access::is_array(value)) {
        const std::size_t length = Access::size(value);
        const std::size_t least = fewest_elements(fields, array);
        const std::string with_count = record_with_count(record, least, fields.size());
        if (array != RecordArray::InOrder && (length < least || length > fields.size()))
            return invalid_length_message(length, with_count);
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (f >= length) {
                if (array == RecordArray::OptionalTail) break;
                return invalid_length_message(f, with_count);
            }
            if (auto e = fields[f].read(Access::at(value, f))) return e;
        }
        if (length > fields.size()) return invalid_length_message(length, "fewer elements in array");
        return std::nullopt;
    }
    return Access::not_a_record(value, "struct " + std::string(record));
}

template <class Json>
struct JsonRecordValue {
    static bool is_object(const Json& v) { return v.is_object(); }
    static bool is_array(const Json& v) { return v.is_array(); }
    static std::size_t size(const Json& v) { return v.size(); }
    static const Json& at(const Json& v, std::size_t i) { return v[i]; }
    template <class F>
    static std::optional<std::string> each_member(const Json& v, F&& f) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (auto e = f(std::string_view(it.key()), it.value())) return e;
        }
        return std::nullopt;
    }
    static std::string not_a_record(const Json& v, std::string_view expected) {
        return invalid_type_message(v, expected);
    }
};

template <>
struct RecordValue<nlohmann::json> : JsonRecordValue<nlohmann::json> {};
template <>
struct RecordValue<nlohmann::ordered_json> : JsonRecordValue<nlohmann::ordered_json> {};

}  // namespace tavrin
