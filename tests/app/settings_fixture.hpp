#pragma once

// Settings records for the tests, made through the field list: a member added
// to VeduzSettings with its row is covered by every test that uses them.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/commands/settings_record.hpp"
#include "gui/dispatch/replies.hpp"

namespace corvalen::gui::testing {

// Each member moved away from its default, each type by its own rule.
inline void change(std::string& v) { v = "changed"; }
inline void change(std::optional<std::string>& v) { v = "changed"; }
inline void change(bool& v) { v = !v; }
inline void change(tavrin::StorageType& v) { v = tavrin::StorageType::keychain(); }

// The keys in the field list's order.
inline std::vector<std::string> settings_keys() {
    std::vector<std::string> keys;
    const VeduzSettings defaults = create_default_veduz_settings();
    visit_settings_fields(defaults, [&](std::string_view k, const auto&) { keys.emplace_back(k); });
    return keys;
}

// Every member away from its default.
inline VeduzSettings sample_settings() {
    VeduzSettings s = create_default_veduz_settings();
    visit_settings_fields(s, [](std::string_view, auto& member) { change(member); });
    return s;
}

// The record as the page sends it: an object of every key, or the values in
// the field list's order.
inline nlohmann::json settings_object(const VeduzSettings& s) { return nlohmann::json::parse(reply_text(s)); }

// A reply as the page reads it, keys in their written order.
template <class Record>
nlohmann::ordered_json reply_json(const Record& r) {
    return nlohmann::ordered_json::parse(reply_text(r));
}
inline nlohmann::json settings_array(const VeduzSettings& s) {
    const auto object = settings_object(s);
    auto array = nlohmann::json::array();
    for (const auto& key : settings_keys()) array.push_back(object.at(key));
    return array;
}

// The position of `key` in the array form.
inline std::size_t settings_index(std::string_view key) {
    const auto keys = settings_keys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    return keys.size();
}

}  // namespace corvalen::gui::testing
