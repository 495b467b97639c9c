#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace corvalen::gui {

// What a command body gives: its reply record (or bare value), or a message
// text with which the call is rejected.
template <class T>
using CommandResult = std::expected<T, std::string>;

// Reply records are written in their declared key order.
using ReplyJson = nlohmann::ordered_json;

}  // namespace corvalen::gui
