#pragma once

// Readers of command arguments. Their failure texts follow one vocabulary
// ("invalid type: integer `5`, expected a string", "missing field `x`", ...),
// which the page and its tests rely on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/commands/encrypt_commands.hpp"
#include "gui/commands/settings_commands.hpp"
#include "util/secure_buffer.hpp"

namespace corvalen::gui {

template <class T>
using ReadResult = std::expected<T, std::string>;

// How a value shows in a type error: "integer `5`", "floating point `1.5`",
// "boolean `true`", "string \"x\"", "null", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);

ReadResult<std::string> read_string(const nlohmann::json& value);
// Null gives none.
ReadResult<std::optional<std::string>> read_optional_string(const nlohmann::json& value);
ReadResult<bool> read_bool(const nlohmann::json& value);

// Object of the twelve keys, or an array of twelve values; `myIdStorage` only
// in its object form.
ReadResult<VeduzSettings> read_veduz_settings(const nlohmann::json& value);
// Null gives none; otherwise the ten-key object or ten-element array.
ReadResult<std::optional<tavrin::CertificateDetail>> read_certificate_detail(const nlohmann::json& value);
// Null gives none; otherwise an object or a two-element array.
ReadResult<std::optional<CertificateParams>> read_certificate_params(const nlohmann::json& value);

// The arguments of one call: a JSON value (normally an object), or a raw byte
// payload, from which no argument can be read. Every copy wipes its strings
// when it goes.
class CommandArgs {
public:
    CommandArgs() = default;
    CommandArgs(const CommandArgs&) = default;
    CommandArgs(CommandArgs&&) noexcept = default;
    CommandArgs& operator=(const CommandArgs& other);
    CommandArgs& operator=(CommandArgs&& other) noexcept;
    ~CommandArgs() { tavrin::secure_wipe_json(value_); }
    static CommandArgs from_json(nlohmann::json value);
    static CommandArgs from_bytes(std::vector<std::uint8_t> bytes);

    bool is_bytes() const { return bytes_; }
    // The value under `key`, or null when the payload is not an object or
    // lacks the key.
    const nlohmann::json* find(std::string_view key) const;

private:
    bool bytes_ = false;
    nlohmann::json value_ = nlohmann::json::object();
};

// Reads one command's arguments by key; every failure is the full rejection
// text naming the key and the command.
class ArgReader {
public:
    ArgReader(std::string_view command, const CommandArgs& args) : command_(command), args_(args) {}

    ReadResult<std::string> text(std::string_view key) const;
    ReadResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ReadResult<VeduzSettings> settings(std::string_view key) const;
    ReadResult<std::optional<tavrin::CertificateDetail>> optional_certificate(std::string_view key) const;
    ReadResult<std::optional<CertificateParams>> optional_certificate_params(std::string_view key) const;

private:
    // The value under `key`; a missing key is an error unless `optional`, in
    // which case it gives null.
    ReadResult<const nlohmann::json*> lookup(std::string_view key, bool optional) const;
    std::string wrap(std::string_view key, const std::string& reason) const;

    std::string_view command_;
    const CommandArgs& args_;
};

}  // namespace corvalen::gui
