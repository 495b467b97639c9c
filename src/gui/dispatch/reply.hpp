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

// Values owned by the core library (certificate summary, storage type) travel
// through these records as JSON already in their written form; the dispatcher
// has checked that a value read from the page has that form.
using CertificateDetailJson = nlohmann::ordered_json;
using StorageTypeJson = nlohmann::ordered_json;

}  // namespace corvalen::gui
