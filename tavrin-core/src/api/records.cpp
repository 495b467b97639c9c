/*
 * Turns the JSON text of a service reply into typed values in a single walk, without building a
 * tree. A table of fields gives the keys, which of them are required, and the reader that stores
 * the value. read_reply opens the root value; the object and array readers then match the input to
 * the table and call the field's reader, which may go into a nested table. They all move the one
 * walk held in ReplyReader, so a reader that rejects a value must still leave the walk just past
 * it. An empty reason means success.
 */
#include "api/records.hpp"

#include <limits>
#include <type_traits>

#include "util/json_text.hpp"
#include "util/record_reader.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin::api {

namespace {

// How the members of one object are read when a key repeats.
enum class Repeats : std::uint8_t {
    Kept,      // a record's field twice fails
    LastWins,  // only the last member under each key counts
};

}  // namespace

// The state handed down through the readers. Nested objects get the same reader, so the rule for
// repeated keys holds at any depth of one reply.
class ReplyReader {
public:
    ReplyReader(std::string_view body, Repeats rule)
        : walk(body, {.byte_order_mark = false, .max_depth = 64}), repeats(rule) {}
    JsonWalk walk;
    Repeats repeats;
};

namespace {

const std::string kMalformed = "malformed JSON";

std::string type_error(std::string_view expected) { return "invalid type, expected " + std::string(expected); }

// A value not read: what is left of a container is dropped, so the walk is
// after it.
ReadReason refuse(ReplyReader& r, JsonKind kind, std::string reason) {
    // A scalar is already behind the walk once its kind is known; only a container still has
    // content to pass. If that content is broken, the syntax failure replaces the given reason.
    if ((kind == JsonKind::Object || kind == JsonKind::Array) && !r.walk.skip_rest()) return kMalformed;
    return reason;
}

ReadReason read_value(ReplyReader& r, const ServiceField& field) {
    const auto kind = r.walk.value();
    if (!kind) return kMalformed;
    return field.read.read(r, *kind, field);
}

// The members of the object the walk has just opened, by their fields: in
// the object's order, unknown keys dropped, then the first required field
// not met. Under Kept a field met twice fails; under LastWins an earlier
// value is emptied and the reason of each field's last value counts.
ReadReason read_object(ReplyReader& r, ServiceFields fields) {
    struct Met {
        bool seen = false;
        std::size_t at = 0;  // the member's position, for the reasons' order
        ReadReason reason;
    };
    // Runs parallel to `fields`: met[f] belongs to fields[f].
    std::vector<Met> met(fields.size());
    std::size_t position = 0;
    while (const auto key = r.walk.member()) {
        // A linear search by key or alias. The test for an empty alias matters: without it a
        // member whose key is "" would match a field that has no alias.
        std::size_t f = 0;
        while (f < fields.size() && *key != fields[f].key && (fields[f].alias.empty() || *key != fields[f].alias)) ++f;
        if (f == fields.size()) {
            if (!r.walk.skip()) return kMalformed;
            continue;
        }
        auto& m = met[f];
        // A key and its alias share one slot, so "error_code" followed by "errorCode" is a
        // duplicate too, reported under the field's main key.
        if (m.seen && r.repeats == Repeats::Kept) {
            std::string reason = "duplicate field `" + std::string(fields[f].key) + "`";
            return r.walk.skip_rest() ? ReadReason(std::move(reason)) : kMalformed;
        }
        // The new value may not overwrite all of the old one. With {"a":{"x":"1"},"a":{}} the
        // second object never mentions x, so without this reset x would keep "1".
        if (m.seen) fields[f].read.reset(fields[f]);
        m.seen = true;
        // A repeated field moves to the position of its last occurrence. If a, b, a all hold bad
        // values, a ends at 2 and b at 1, so b's reason is the one returned.
        m.at = position++;
        m.reason = read_value(r, fields[f]);
        // Comes before the reason is looked at, because under LastWins the loop would otherwise
        // ask a failed walk for another member.
        if (r.walk.failed()) return kMalformed;
        // Passing the rest of the object lets the enclosing reader, or finish(), go on from the
        // right place.
        if (m.reason && r.repeats == Repeats::Kept) return r.walk.skip_rest() ? std::move(m.reason) : kMalformed;
    }
    // member() yields nothing both at the closing brace and on broken text; this tells the two
    // apart.
    if (r.walk.failed()) return kMalformed;
    // `met` is in table order while the reasons are ranked by their order in the reply, hence the
    // search for the smallest position. Under Kept no reason gets this far, since the loop has
    // returned it.
    const Met* first = nullptr;
    for (const auto& m : met) {
        if (m.reason && (!first || m.at < first->at)) first = &m;
    }
    if (first) return first->reason;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].required && !met[f].seen) return missing_field_message(fields[f].key);
    }
    return std::nullopt;
}

// A service record: an object, or an array of one element per field, where
// `array` may let the optional fields after the last required one be left
// off its end (a length outside that fails before any element's reason).
ReadReason read_service_record(ReplyReader& r, JsonKind kind, std::string_view record, ServiceFields fields,
                               RecordArray array = RecordArray::ExactLength) {
    if (kind == JsonKind::Object) return read_object(r, fields);
    if (kind != JsonKind::Array) return type_error("struct " + std::string(record));
    const std::size_t least = fewest_elements(fields, array);
    std::size_t length = 0;
    ReadReason reason;
    while (r.walk.element()) {
        // After the first bad element, or past the last field, elements are skipped but still
        // counted, so that the length check sees the true length. For a record of three fields,
        // [1, {}, 5, 6] sets a reason at the first element if that must be a string, yet the
        // length 4 is what gets reported.
        if (length < fields.size() && !reason) {
            reason = read_value(r, fields[length]);
        } else if (!r.walk.skip()) {
            return kMalformed;
        }
        if (r.walk.failed()) return kMalformed;
        ++length;
    }
    if (r.walk.failed()) return kMalformed;
    if (length < least || length > fields.size())
        return invalid_length_message(length, record_with_count(record, least, fields.size()));
    return reason;
}

// An object's members by their fields; anything else holds none, so lacks
// what is required.
ReadReason read_members(ReplyReader& r, JsonKind kind, ServiceFields fields) {
    if (kind == JsonKind::Object) return read_object(r, fields);
    if (kind == JsonKind::Array && !r.walk.skip_rest()) return kMalformed;
    // With optional fields only, null, 5 or [] therefore succeeds and leaves the targets as they
    // are.
    for (const auto& f : fields) {
        if (f.required) return missing_field_message(f.key);
    }
    return std::nullopt;
}

// A group has no target of its own, so emptying it means emptying its nested fields, which may be
// groups in turn.
void reset_members(const ServiceField& field) {
    for (const auto& f : field.nested) f.read.reset(f);
}

// The type rules, one per type: whether the value is one, read into `out`.
struct TextRule {
    using T = std::string;
    static constexpr std::string_view expected = "a string";
    // As in the other rules, false leaves `out` untouched and does not move the walk; the caller
    // decides whether that is an error.
    static bool read(const JsonWalk& w, JsonKind kind, T& out) {
        if (kind != JsonKind::String) return false;
        out.assign(w.text());
        return true;
    }
};

struct BooleanRule {
    using T = bool;
    static constexpr std::string_view expected = "a boolean";
    static bool read(const JsonWalk& w, JsonKind kind, T& out) {
        if (kind != JsonKind::Boolean) return false;
        out = w.boolean();
        return true;
    }
};

// Whole numbers without fraction or exponent that fit.
template <class Int>
struct IntegerRule {
    using T = Int;
    static constexpr std::string_view expected = sizeof(Int) == 4 ? "i32" : "i64";
    static bool read(const JsonWalk& w, JsonKind kind, T& out) {
        if (kind != JsonKind::Number) return false;
        const auto& n = w.number();
        switch (n.kind) {
            case JsonNumber::Kind::Unsigned:
                // Compared as unsigned 64-bit values, so nothing is cut off before the test: for a
                // 32-bit target 2147483647 passes and 2147483648 fails.
                if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
                out = static_cast<Int>(n.u);
                return true;
            case JsonNumber::Kind::Signed:
                // An unsigned target needs its own branch: converted to unsigned, -1 would become
                // a huge number, pass the lower bound and be stored.
                if constexpr (std::is_unsigned_v<Int>) {
                    return false;
                } else {
                    if (n.i < std::numeric_limits<Int>::min()) return false;
                    out = static_cast<Int>(n.i);
                    return true;
                }
            case JsonNumber::Kind::Float:
                return false;
        }
        return false;
    }
};

// The target is an untyped pointer, so T must be exactly the type it was made from: the rule's own
// type for strict, the optional of it for nullable and loose. The strict, nullable and loose
// helpers below keep reader, reset and pointer in step; a mismatch would compile and be undefined
// behaviour.
template <class T>
T& target_of(const ServiceField& field) {
    return *static_cast<T*>(field.read.target);
}

template <class T>
void reset_target(const ServiceField& field) {
    target_of<T>(field) = T{};
}

// The three forms of a field: required by its rule, null giving absent, or
// anything outside the rule giving absent.
template <class Rule>
ReadReason read_strict(ReplyReader& r, JsonKind kind, const ServiceField& field) {
    // Null gets no special treatment here: it falls outside the rule and fails like any other
    // wrong kind.
    if (Rule::read(r.walk, kind, target_of<typename Rule::T>(field))) return std::nullopt;
    return refuse(r, kind, type_error(Rule::expected));
}

template <class Rule>
ReadReason read_nullable(ReplyReader& r, JsonKind kind, const ServiceField& field) {
    auto& out = target_of<std::optional<typename Rule::T>>(field);
    if (kind == JsonKind::Null) {
        out.reset();
        return std::nullopt;
    }
    // Read into a local first, so a rejected value leaves the target as it was.
    typename Rule::T value{};
    if (!Rule::read(r.walk, kind, value)) return refuse(r, kind, type_error(Rule::expected));
    out = std::move(value);
    return std::nullopt;
}

template <class Rule>
ReadReason read_loose(ReplyReader& r, JsonKind kind, const ServiceField& field) {
    auto& out = target_of<std::optional<typename Rule::T>>(field);
    typename Rule::T value{};
    if (Rule::read(r.walk, kind, value)) {
        out = std::move(value);
        return std::nullopt;
    }
    // A value of the wrong type counts as absent, so a number where text is expected gives no
    // reason. Broken text inside a skipped container still fails.
    out.reset();
    if ((kind == JsonKind::Object || kind == JsonKind::Array) && !r.walk.skip_rest()) return kMalformed;
    return std::nullopt;
}

// Keeps the address of `out`, so the variable must stay in place for as long as the field is used
// for reading or resetting.
template <class Rule>
ReplyRead strict(typename Rule::T& out) {
    return {&read_strict<Rule>, &reset_target<typename Rule::T>, &out};
}
template <class Rule>
ReplyRead nullable(std::optional<typename Rule::T>& out) {
    return {&read_nullable<Rule>, &reset_target<std::optional<typename Rule::T>>, &out};
}
template <class Rule>
ReplyRead loose(std::optional<typename Rule::T>& out) {
    return {&read_loose<Rule>, &reset_target<std::optional<typename Rule::T>>, &out};
}

// A member's field by its type: text is required, optional text nullable.
ServiceField service_field(std::string_view key, std::string& member) { return {key, true, strict<TextRule>(member)}; }
// The member's type picks the overload, so changing a FileTransfer member from text to optional
// text also makes its field optional and lets it be null.
ServiceField service_field(std::string_view key, std::optional<std::string>& member) {
    return {key, false, nullable<TextRule>(member)};
}

// A nested record of the service, named `Record` in its reasons.
template <const std::string_view& Record>
ReadReason read_record_value(ReplyReader& r, JsonKind kind, const ServiceField& field) {
    return read_service_record(r, kind, Record, field.nested);
}

// A template argument of read_record_value by reference, so it needs static storage. The name
// travels this way because the reader is stored as a plain function pointer, which can carry no
// data.
constexpr std::string_view kUserData = "UserData";

ReadReason read_transfer_list(ReplyReader& r, JsonKind kind, const ServiceField& field) {
    if (kind != JsonKind::Array) return refuse(r, kind, type_error("a sequence"));
    auto& out = target_of<std::vector<FileTransfer>>(field);
    out.clear();
    FileTransfer element;
    // Built once for the whole list: the fields point into `element`, which is refilled for each
    // item, so it must stay the same object throughout the loop.
    const auto fields =
        std::apply([&](const auto&... f) { return std::array{service_field(f.key, element.*(f.member))...}; },
                   kFileTransferFields);
    while (r.walk.element()) {
        // Clears what the previous item left, including strings that were moved from; otherwise an
        // optional field missing here could show an old value.
        element = FileTransfer{};
        const auto item = r.walk.value();
        if (!item) return kMalformed;
        // One bad item fails the whole list. The items read so far are dropped, and the rest of
        // the array is passed so that the walk ends up behind it.
        if (auto e = read_service_record(r, *item, "FileTransfer", fields, RecordArray::OptionalTail)) {
            out.clear();
            if (r.walk.failed() || !r.walk.skip_rest()) return kMalformed;
            return e;
        }
        out.push_back(std::move(element));
    }
    if (r.walk.failed()) return kMalformed;
    return std::nullopt;
}

// Reads the body with `read`, which takes the root's kind.
template <class F>
ReadResult<void> read_reply(std::string_view body, Repeats repeats, F read) {
    ReplyReader r(body, repeats);
    const auto kind = r.walk.value();
    if (!kind) return std::unexpected(ReadError{kMalformed});
    // Held back rather than returned at once, since finish() has yet to judge the remaining text.
    const ReadReason reason = read(r, *kind);
    // Malformed text anywhere wins over a reason found before it.
    if (!r.walk.finish()) return std::unexpected(ReadError{kMalformed});
    if (reason) return std::unexpected(ReadError{*reason});
    return {};
}

ReadResult<void> read_record_reply(std::string_view body, std::string_view record, ServiceFields fields) {
    return read_reply(body, Repeats::Kept,
                      [&](ReplyReader& r, JsonKind kind) { return read_service_record(r, kind, record, fields); });
}

}  // namespace

ServiceField::Read loose_text(std::optional<std::string>& out) { return loose<TextRule>(out); }
ServiceField::Read loose_boolean(std::optional<bool>& out) { return loose<BooleanRule>(out); }
ServiceField::Read loose_integer(std::optional<std::int64_t>& out) { return loose<IntegerRule<std::int64_t>>(out); }
// Accepts whole numbers up to 18446744073709551615 and gives absent for negative ones; the signed
// overload gives absent above 9223372036854775807.
ServiceField::Read loose_integer(std::optional<std::uint64_t>& out) { return loose<IntegerRule<std::uint64_t>>(out); }

// The group itself is optional and has a null target, because its values go to the targets of the
// nested fields. Those are checked when the group is present, so a required one can still fail
// then.
ServiceField members_field(std::string_view key, ServiceFields fields) {
    return {
        key,
        false,
        ReplyRead{[](ReplyReader& r, JsonKind kind, const ServiceField& f) { return read_members(r, kind, f.nested); },
                  &reset_members, nullptr},
        {},
        fields};
}

ServiceField transfer_list_field(std::vector<FileTransfer>& out) {
    return {"transfers", true, ReplyRead{&read_transfer_list, &reset_target<std::vector<FileTransfer>>, &out}};
}

// The targets belong to the caller and may be partly filled when this fails: under LastWins the
// members after a bad one are still read.
ReadResult<void> read_members_reply(std::string_view body, ServiceFields fields) {
    return read_reply(body, Repeats::LastWins,
                      [&](ReplyReader& r, JsonKind kind) { return read_members(r, kind, fields); });
}

LoginResponse::~LoginResponse() { tavrin::secure_wipe(token); }

// The order of the table entries is part of the format: an array reply is matched by position, so
// ["t", {...}, 3] fills token, user and smsCredit. Reordering entries would change what such a
// reply means.
ReadResult<LoginResponse> parse_login_response(std::string_view body) {
    LoginResponse out;
    const ServiceField user[] = {
        {"username", true, strict<TextRule>(out.user.username)},
        {"email", true, strict<TextRule>(out.user.email)},
        {"last_login_iso", false, nullable<TextRule>(out.user.last_login_iso)},
        {"storage_plan", true, strict<TextRule>(out.user.storage_plan)},
        {"storage_plan_expiry_iso", false, nullable<TextRule>(out.user.storage_plan_expiry_iso)},
        {"storage_used", false, nullable<IntegerRule<std::int64_t>>(out.user.storage_used)},
    };
    const ServiceField fields[] = {
        {"token", true, strict<TextRule>(out.token)},
        {"user", true, ReplyRead{&read_record_value<kUserData>, &reset_members, nullptr}, {}, user},
        {"smsCredit", true, strict<IntegerRule<std::int32_t>>(out.smsCredit)},
    };
    // On failure `out` is destroyed here, and its destructor wipes a token that had already been
    // read.
    if (auto r = read_record_reply(body, "LoginResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

// A missing credit or message and an explicit null give the same result, an empty optional;
// `success` must be present and be a boolean.
ReadResult<CreateAccountResponse> parse_create_account_response(std::string_view body) {
    CreateAccountResponse out;
    const ServiceField fields[] = {
        {"success", true, strict<BooleanRule>(out.success)},
        {"sms_credit", false, nullable<IntegerRule<std::int32_t>>(out.sms_credit)},
        {"message", false, nullable<TextRule>(out.message)},
    };
    if (auto r = read_record_reply(body, "CreateAccountResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

ReadResult<ApiResponse> parse_api_response(std::string_view body) {
    ApiResponse out;
    // No field is required, so {} parses and leaves the defaults. `success` is optional but
    // strict: leaving it out is fine, while null is a type error. The last entry also answers to
    // the spelling "errorCode".
    const ServiceField fields[] = {
        {"success", false, strict<BooleanRule>(out.success)},
        {"message", false, nullable<TextRule>(out.message)},
        {"error", false, nullable<TextRule>(out.error)},
        {"error_code", false, nullable<TextRule>(out.error_code), "errorCode"},
    };
    if (auto r = read_record_reply(body, "ApiResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace tavrin::api
