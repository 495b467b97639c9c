#pragma once

// What both JSON reader targets add to their nlohmann reference: it reads a
// number too small for a double as zero, where the readers refuse it.

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz_reference {

// Finds a number that reads as zero though its digits are not all zero.
struct Underflow : nlohmann::json_sax<nlohmann::json> {
    bool found = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t value, const string_t& text) override {
        const auto mantissa = text.substr(0, text.find_first_of("eE"));
        if (value == 0 && mantissa.find_first_of("123456789") != string_t::npos) found = true;
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The reference's reading of `input`, or nothing where it refuses it, stops at a
// NUL, nests deeper than `max_depth` (a repeated key's dropped value counts
// too) or reads a nonzero number as zero.
inline std::optional<nlohmann::json> read(std::string_view input, int max_depth) {
    if (input.find('\0') != std::string_view::npos) return std::nullopt;
    int deepest = 0;
    auto count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start)
            deepest = std::max(deepest, depth + 1);
        return true;
    };
    nlohmann::json reference = nlohmann::json::parse(input, count, false);
    if (reference.is_discarded() || deepest > max_depth) return std::nullopt;
    Underflow underflow;
    nlohmann::json::sax_parse(input, &underflow);
    if (underflow.found) return std::nullopt;
    return reference;
}

}  // namespace fuzz_reference
