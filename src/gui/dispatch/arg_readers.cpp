/*
 * Turns the arguments of a page's call into the C++ values the commands take, or into an error
 * text that says what was wrong. CommandArgs holds the payload, and ArgReader looks a key up in
 * it, passes the value to the reader for the wanted type and puts the key and command name in
 * front of a failure. Readers of whole records bind a list of fields to the members of a local
 * record and have the shared record reader fill them. Nothing here throws on a wrong type;
 * failures travel back as the unexpected side of the result.
 */
#include "gui/dispatch/arg_readers.hpp"

#include <functional>

#include "certs/certificate_json.hpp"
#include "gui/commands/settings_record.hpp"
#include "util/json_text.hpp"
#include "util/record_reader.hpp"

namespace corvalen::gui {

using nlohmann::json;

namespace {

using Field = tavrin::RecordField<json>;

// A record of the page: the object with its members in key order, or an
// array read element by element.
std::optional<std::string> read_page_record(const json& value, std::string_view record,
                                            const std::vector<Field>& fields) {
    // In the array form the position picks the field, so the order of the list is part of the
    // format: for CertificateParams the first element is the serial number and the second the
    // common name.
    return tavrin::read_record(value, record, fields, tavrin::RecordArray::InOrder);
}

// The field writes to the target later, when the record is read, so the target must stay in place
// until then. The flag after the name makes the key required.
Field text_field(std::string_view name, std::string& target) {
    return {name, true, tavrin::read_into<json>(target, read_string)};
}

Field optional_text_field(std::string_view name, std::optional<std::string>& target) {
    return {name, false, tavrin::read_into<json>(target, read_optional_string)};
}

// The page's settings record: texts required, identity texts optional, the
// storage in its object form only.
Field settings_field(std::string_view name, std::string& target) { return text_field(name, target); }

Field settings_field(std::string_view name, std::optional<std::string>& target) {
    return optional_text_field(name, target);
}

Field settings_field(std::string_view name, bool& target) {
    return {name, true, tavrin::read_into<json>(target, read_bool)};
}

// Stricter than the settings file, whose storage value may also be in the array form.
Field settings_field(std::string_view name, tavrin::StorageType& target) {
    return {name, true, tavrin::read_into<json>(target, [](const json& v) {
                return tavrin::deserialize_storage_type(v, tavrin::StorageForms::ObjectOnly);
            })};
}

}  // namespace

std::string describe_json_value(const json& value) { return tavrin::describe_json_value(value); }

std::string invalid_type(const json& found, std::string_view expected) {
    return tavrin::invalid_type_message(found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return tavrin::invalid_length_message(length, expected);
}

std::string missing_field(std::string_view field) { return tavrin::missing_field_message(field); }

ReadResult<std::string> read_string(const json& value) { return tavrin::read_json_string(value); }

ReadResult<std::optional<std::string>> read_optional_string(const json& value) {
    return tavrin::read_json_optional_string(value);
}

// No conversion is made: 0, 1 and the text "true" are refused like other wrong types.
ReadResult<bool> read_bool(const json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

ReadResult<VeduzSettings> read_veduz_settings(const json& value) {
    VeduzSettings s;
    std::vector<Field> fields;
    // The fields point into s, so s must not be moved or copied away before the record is read. A
    // missing required key is an error here, while the same gap in the settings file gives the
    // default.
    visit_settings_fields(s,
                          [&](std::string_view name, auto& member) { fields.push_back(settings_field(name, member)); });
    if (auto err = read_page_record(value, "VeduzSettings", fields)) return std::unexpected(*err);
    return s;
}

ReadResult<std::optional<tavrin::CertificateDetail>> read_certificate_detail(const json& value) {
    return tavrin::deserialize_certificate_detail(&value);
}

ReadResult<std::optional<CertificateParams>> read_certificate_params(const json& value) {
    // Null means no parameters at all, whereas an empty object gives a record whose two texts are
    // both none.
    if (value.is_null()) return std::optional<CertificateParams>();
    CertificateParams p;
    std::vector<Field> fields = {
        optional_text_field("recipientSerialNumber", p.recipientSerialNumber),
        optional_text_field("recipientCommonName", p.recipientCommonName),
    };
    if (auto err = read_page_record(value, "CertificateParams", fields)) return std::unexpected(*err);
    return std::optional<CertificateParams>(std::move(p));
}

// The old arguments may hold a password, as those for an SMS do, so they are wiped before being
// replaced. Without the self-assignment test the wipe would destroy the very value about to be
// copied.
CommandArgs& CommandArgs::operator=(const CommandArgs& other) {
    if (this != &other) {
        tavrin::secure_wipe_json(value_);
        bytes_ = other.bytes_;
        value_ = other.value_;
    }
    return *this;
}

// Wipes first, as the copy does. The source keeps its bytes flag and is left with a null value, in
// which no key is found.
CommandArgs& CommandArgs::operator=(CommandArgs&& other) noexcept {
    if (this != &other) {
        tavrin::secure_wipe_json(value_);
        bytes_ = other.bytes_;
        value_ = std::move(other.value_);
    }
    return *this;
}

CommandArgs CommandArgs::from_json(json value) {
    CommandArgs a;
    a.value_ = std::move(value);
    return a;
}

// The bytes themselves are dropped; the flag is enough for lookup to refuse the call with a
// message that names the cause.
CommandArgs CommandArgs::from_bytes(std::vector<std::uint8_t>) {
    CommandArgs a;
    a.bytes_ = true;
    return a;
}

// A null pointer means there is no such key, which differs from a key holding JSON null: that
// gives a pointer to the null value. The pointer is into this object and ends with its next
// assignment.
const json* CommandArgs::find(std::string_view key) const {
    if (bytes_ || !value_.is_object()) return nullptr;
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
}

std::string ArgReader::wrap(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
}

ReadResult<const json*> ArgReader::lookup(std::string_view key, bool optional) const {
    // Static, because its address is returned and must outlive the call. It makes a missing
    // optional key look to the readers just like an explicit null.
    static const json null_value;
    // Tested before the search: find gives a null pointer for bytes too, and an optional argument
    // would then pass as absent instead of failing.
    if (args_.is_bytes())
        return std::unexpected(wrap(key, "command " + std::string(command_) + " expected a value for key " +
                                             std::string(key) + " but the IPC call used a bytes payload"));
    const json* v = args_.find(key);
    if (v) return v;
    if (optional) return &null_value;
    return std::unexpected(wrap(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
}

namespace {
// A lookup error already carries the key and command, so it passes on unchanged; only the reader's
// own error is wrapped here. A successful lookup never holds a null pointer, which is why the
// double dereference needs no further test.
template <class T, class F>
ReadResult<T> read_with(const ReadResult<const json*>& v, F reader,
                        const std::function<std::string(const std::string&)>& wrap) {
    if (!v) return std::unexpected(v.error());
    auto r = reader(**v);
    if (!r) return std::unexpected(wrap(r.error()));
    return std::move(*r);
}
}  // namespace

// The key is required, so a missing one fails in lookup before the reader runs.
ReadResult<std::string> ArgReader::text(std::string_view key) const {
    return read_with<std::string>(lookup(key, false), read_string, [&](const std::string& e) { return wrap(key, e); });
}

ReadResult<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
    return read_with<std::optional<std::string>>(lookup(key, true), read_optional_string,
                                                 [&](const std::string& e) { return wrap(key, e); });
}

ReadResult<VeduzSettings> ArgReader::settings(std::string_view key) const {
    return read_with<VeduzSettings>(lookup(key, false), read_veduz_settings,
                                    [&](const std::string& e) { return wrap(key, e); });
}

ReadResult<std::optional<tavrin::CertificateDetail>> ArgReader::optional_certificate(std::string_view key) const {
    return read_with<std::optional<tavrin::CertificateDetail>>(lookup(key, true), read_certificate_detail,
                                                               [&](const std::string& e) { return wrap(key, e); });
}

// A missing key arrives at the reader as null and so gives none, not an error.
ReadResult<std::optional<CertificateParams>> ArgReader::optional_certificate_params(std::string_view key) const {
    return read_with<std::optional<CertificateParams>>(lookup(key, true), read_certificate_params,
                                                       [&](const std::string& e) { return wrap(key, e); });
}

}  // namespace corvalen::gui
