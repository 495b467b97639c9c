#include "api/records.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>

#include "util/json_lexer.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin::api {
namespace {

constexpr std::size_t kMaxDepth = 64;
constexpr std::uint32_t kNoKey = std::numeric_limits<std::uint32_t>::max();

enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

struct TextSpan {
    std::uint32_t offset, length;  // of a string's text in the arena
};
struct BoxSpan {
    std::uint32_t end, count;  // one past the last descendant's entry; children
};

// One kept value, 16 bytes whatever its kind: a container is followed by its
// children, each followed by its own.
struct Entry {
    Kind kind = Kind::Null;
    std::uint32_t key = kNoKey;  // index of a member's key in the reply's key set
    union {
        bool boolean;
        std::int64_t i;
        std::uint64_t u;
        TextSpan text;
        BoxSpan box;
    };
    Entry() : u(0) {}
};
static_assert(sizeof(Entry) == 16);

// How the members of one object are seen when a key repeats.
enum class Repeats : std::uint8_t {
    Kept,      // every member, in document order: a record's field twice fails
    LastWins,  // only the last member under each key
};

}  // namespace

// A parsed reply: its values in document order and the text of its strings,
// which may hold the session token and is wiped when released.
class ReplyTree {
public:
    std::vector<Entry> entries;
    JsonTextBuffer arena;
    std::vector<std::string_view> keys;
    Repeats repeats = Repeats::Kept;
};

class ReplyValue {
public:
    ReplyValue(const ReplyTree& tree, std::uint32_t index) : tree_(&tree), index_(index) {}

    const Entry& entry() const { return tree_->entries[index_]; }
    Kind kind() const { return entry().kind; }
    std::string_view text() const {
        const auto& e = entry();
        return {tree_->arena.data() + e.text.offset, e.text.length};
    }
    // Index of the entry after this value and all it holds.
    std::uint32_t end() const {
        const auto& e = entry();
        return e.kind == Kind::Array || e.kind == Kind::Object ? e.box.end : index_ + 1;
    }
    std::size_t size() const { return entry().box.count; }

    // Calls f on each child in document order, stopping at the first reason f gives.
    template <class F>
    std::optional<std::string> each_child(F&& f) const {
        for (std::uint32_t i = index_ + 1; i < entry().box.end;) {
            ReplyValue child(*tree_, i);
            if (auto e = f(child)) return e;
            i = child.end();
        }
        return std::nullopt;
    }

    template <class Int>
    std::optional<Int> integer() const {
        const auto& e = entry();
        if (e.kind == Kind::Uint) {
            if (e.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
            return static_cast<Int>(e.u);
        }
        if (e.kind == Kind::Int) {
            if constexpr (std::is_unsigned_v<Int>) {
                return std::nullopt;  // only negative values are kept as Int
            } else {
                if (e.i < std::numeric_limits<Int>::min() || e.i > std::numeric_limits<Int>::max()) return std::nullopt;
                return static_cast<Int>(e.i);
            }
        }
        return std::nullopt;
    }

    const ReplyTree& tree() const { return *tree_; }

private:
    const ReplyTree* tree_;
    std::uint32_t index_;
};

namespace {

// Every key the fields name, nested ones included.
void collect_keys(ServiceFields fields, std::vector<std::string_view>& keys) {
    for (const auto& f : fields) {
        for (auto k : {f.key, f.alias}) {
            if (!k.empty() && std::ranges::find(keys, k) == keys.end()) keys.push_back(k);
        }
        collect_keys(f.nested, keys);
    }
}

// Builds a ReplyTree over the lexer, keeping only the members under the
// tree's keys. Dropped values are checked as closely as kept ones; their
// strings are never decoded.
class Builder {
public:
    Builder(std::string_view text, ReplyTree& tree)
        : lexer_(text, {.byte_order_mark = false, .max_depth = kMaxDepth}), t_(tree) {}

    bool document() {
        const auto offset = t_.arena.size();
        if (!value(lexer_.next(&t_.arena), true, kNoKey, offset)) return false;
        return lexer_.next() == JsonToken::End;
    }

private:
    std::uint32_t push(Kind kind, std::uint32_t key) {
        Entry e;
        e.kind = kind;
        e.key = key;
        t_.entries.push_back(e);
        return static_cast<std::uint32_t>(t_.entries.size() - 1);
    }

    JsonTextBuffer* text_for(bool keep) { return keep ? &t_.arena : nullptr; }

    // The value that `token` starts; a kept string was decoded at `offset`.
    bool value(std::optional<JsonToken> token, bool keep, std::uint32_t key, std::size_t offset) {
        if (!token) return false;
        switch (*token) {
            case JsonToken::ObjectStart:
                return container(keep, key, Kind::Object);
            case JsonToken::ArrayStart:
                return container(keep, key, Kind::Array);
            case JsonToken::String:
                if (keep) {
                    t_.entries[push(Kind::String, key)].text = {static_cast<std::uint32_t>(offset),
                                                                static_cast<std::uint32_t>(t_.arena.size() - offset)};
                }
                return true;
            case JsonToken::Number:
                if (keep) number(key);
                return true;
            case JsonToken::True:
            case JsonToken::False:
                if (keep) t_.entries[push(Kind::Bool, key)].boolean = *token == JsonToken::True;
                return true;
            case JsonToken::Null:
                if (keep) push(Kind::Null, key);
                return true;
            case JsonToken::ObjectEnd:
            case JsonToken::ArrayEnd:
            case JsonToken::Key:
            case JsonToken::End:
                return false;
        }
        return false;
    }

    void number(std::uint32_t key) {
        const auto& n = lexer_.number();
        switch (n.kind) {
            case JsonNumber::Kind::Unsigned:
                t_.entries[push(Kind::Uint, key)].u = n.u;
                return;
            case JsonNumber::Kind::Signed:
                t_.entries[push(Kind::Int, key)].i = n.i;
                return;
            case JsonNumber::Kind::Float:
                push(Kind::Float, key);  // no integer field reads it
                return;
        }
    }

    bool container(bool keep, std::uint32_t key, Kind kind) {
        const auto at = keep ? push(kind, key) : kNoKey;
        std::uint32_t count = 0;
        for (;;) {
            std::uint32_t member_key = kNoKey;
            bool member_keep = keep;
            if (kind == Kind::Object) {
                // Keys are decoded at the arena's end and taken off again: they
                // are compared after unescaping.
                const auto mark = t_.arena.size();
                const auto token = lexer_.next(text_for(keep));
                if (token == JsonToken::ObjectEnd) break;
                if (token != JsonToken::Key) return false;
                if (keep) {
                    const std::string_view k(t_.arena.data() + mark, t_.arena.size() - mark);
                    for (std::size_t i = 0; i < t_.keys.size(); ++i) {
                        if (t_.keys[i] == k) member_key = static_cast<std::uint32_t>(i);
                    }
                    t_.arena.resize(mark);
                }
                member_keep = keep && member_key != kNoKey;
                const auto offset = t_.arena.size();
                if (!value(lexer_.next(text_for(member_keep)), member_keep, member_key, offset)) return false;
            } else {
                const auto offset = t_.arena.size();
                const auto token = lexer_.next(text_for(keep));
                if (token == JsonToken::ArrayEnd) break;
                if (!value(token, keep, kNoKey, offset)) return false;
            }
            if (member_keep) ++count;
        }
        if (keep) t_.entries[at].box = {static_cast<std::uint32_t>(t_.entries.size()), count};
        return true;
    }

    JsonLexer lexer_;
    ReplyTree& t_;
};

std::optional<ReplyTree> parse(std::string_view body, ServiceFields fields, Repeats repeats) {
    // Offsets are 32 bits; the transport caps replies far below.
    if (body.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ReplyTree tree;
    tree.repeats = repeats;
    collect_keys(fields, tree.keys);
    if (!Builder(body, tree).document()) return std::nullopt;
    return tree;
}

std::string type_error(std::string_view expected) { return "invalid type, expected " + std::string(expected); }

}  // namespace
}  // namespace tavrin::api

// The parsed tree as the record reader sees it; its type errors name only
// what was expected.
template <>
struct tavrin::RecordValue<tavrin::api::ReplyValue> {
    using Value = tavrin::api::ReplyValue;
    using Kind = tavrin::api::Kind;
    static bool is_object(const Value& v) { return v.kind() == Kind::Object; }
    static bool is_array(const Value& v) { return v.kind() == Kind::Array; }
    static std::size_t size(const Value& v) { return v.size(); }
    static Value at(const Value& v, std::size_t i) {
        std::optional<Value> found;
        std::size_t n = 0;
        (void)v.each_child([&](const Value& child) -> std::optional<std::string> {
            if (n++ != i) return std::nullopt;
            found = child;
            return std::string();
        });
        return *found;
    }
    template <class F>
    static std::optional<std::string> each_member(const Value& v, F&& f) {
        const auto& tree = v.tree();
        if (tree.repeats == tavrin::api::Repeats::Kept) {
            return v.each_child([&](const Value& m) { return f(tree.keys[m.entry().key], m); });
        }
        // The last member under each key: a first pass finds where each key
        // is seen last.
        std::vector<std::uint32_t> last(tree.keys.size(), 0);
        std::uint32_t position = 0;
        (void)v.each_child([&](const Value& m) -> std::optional<std::string> {
            last[m.entry().key] = position++;
            return std::nullopt;
        });
        position = 0;
        return v.each_child([&](const Value& m) -> std::optional<std::string> {
            if (last[m.entry().key] != position++) return std::nullopt;
            return f(tree.keys[m.entry().key], m);
        });
    }
    static std::string not_a_record(const Value&, std::string_view expected) {
        return tavrin::api::type_error(expected);
    }
};

namespace tavrin::api {

namespace {

using Read = ServiceField::Read;

// The type rules, one per type: the value into `out`, or the reason it
// cannot be.
std::optional<std::string> as_text(const ReplyValue& v, std::string& out) {
    if (v.kind() != Kind::String) return type_error("a string");
    out = v.text();
    return std::nullopt;
}

std::optional<std::string> as_boolean(const ReplyValue& v, bool& out) {
    if (v.kind() != Kind::Bool) return type_error("a boolean");
    out = v.entry().boolean;
    return std::nullopt;
}

template <class Int>
std::optional<std::string> as_integer(const ReplyValue& v, Int& out) {
    auto n = v.integer<Int>();
    if (!n) return type_error(sizeof(Int) == 4 ? "i32" : "i64");
    out = *n;
    return std::nullopt;
}

template <class T>
using Rule = std::optional<std::string> (*)(const ReplyValue&, T&);

// The three forms of a field: required by its rule, null giving absent, or
// anything outside the rule giving absent.
template <class T>
Read strict(T& out, Rule<T> rule) {
    return [&out, rule](const ReplyValue& v) { return rule(v, out); };
}

template <class T>
Read nullable(std::optional<T>& out, Rule<T> rule) {
    return [&out, rule](const ReplyValue& v) -> std::optional<std::string> {
        if (v.kind() == Kind::Null) {
            out.reset();
            return std::nullopt;
        }
        T value{};
        if (auto e = rule(v, value)) return e;
        out = std::move(value);
        return std::nullopt;
    };
}

template <class T>
Read loose(std::optional<T>& out, Rule<T> rule) {
    return [&out, rule](const ReplyValue& v) -> std::optional<std::string> {
        T value{};
        if (rule(v, value)) {
            out.reset();
        } else {
            out = std::move(value);
        }
        return std::nullopt;
    };
}

Read text(std::string& out) { return strict(out, &as_text); }
Read optional_text(std::optional<std::string>& out) { return nullable(out, &as_text); }
Read boolean(bool& out) { return strict(out, &as_boolean); }
template <class Int>
Read integer(Int& out) {
    return strict<Int>(out, &as_integer<Int>);
}
template <class Int>
Read optional_integer(std::optional<Int>& out) {
    return nullable<Int>(out, &as_integer<Int>);
}

// Records of the service: a record key twice fails (in a tree that keeps
// repeats); an array has exactly one element per field.
std::optional<std::string> read_service_record(const ReplyValue& v, std::string_view record, ServiceFields fields) {
    return read_record(v, record, fields, RecordArray::ExactLength);
}

// An object's members by their fields; anything else holds none, so lacks
// what is required.
std::optional<std::string> read_members(const ReplyValue& v, ServiceFields fields) {
    if (v.kind() == Kind::Object) return read_record(v, "", fields, RecordArray::ExactLength);
    for (const auto& f : fields) {
        if (f.required) return missing_field_message(f.key);
    }
    return std::nullopt;
}

ServiceField record_field(std::string_view key, bool required, std::string_view record, ServiceFields fields) {
    return {key,
            required,
            [record, fields](const ReplyValue& v) { return read_service_record(v, record, fields); },
            {},
            fields};
}

// Parses the body keeping what `fields` name and reads the root with `read`.
ReadResult<void> read_reply(std::string_view body, ServiceFields fields, Repeats repeats,
                            const std::function<std::optional<std::string>(const ReplyValue&)>& read) {
    auto tree = parse(body, fields, repeats);
    if (!tree) return std::unexpected(ReadError{"malformed JSON"});
    if (auto e = read(ReplyValue(*tree, 0))) return std::unexpected(ReadError{*e});
    return {};
}

ReadResult<void> read_record_reply(std::string_view body, std::string_view record, ServiceFields fields) {
    return read_reply(body, fields, Repeats::Kept,
                      [&](const ReplyValue& root) { return read_service_record(root, record, fields); });
}

}  // namespace

Read loose_text(std::optional<std::string>& out) { return loose(out, &as_text); }
Read loose_boolean(std::optional<bool>& out) { return loose(out, &as_boolean); }
Read loose_integer(std::optional<std::int64_t>& out) { return loose<std::int64_t>(out, &as_integer<std::int64_t>); }
Read loose_integer(std::optional<std::uint64_t>& out) { return loose<std::uint64_t>(out, &as_integer<std::uint64_t>); }

ServiceField members_field(std::string_view key, ServiceFields fields) {
    return {key, false, [fields](const ReplyValue& v) { return read_members(v, fields); }, {}, fields};
}

ReadResult<void> read_members_reply(std::string_view body, ServiceFields fields) {
    return read_reply(body, fields, Repeats::LastWins,
                      [&](const ReplyValue& root) { return read_members(root, fields); });
}

LoginResponse::~LoginResponse() { tavrin::secure_wipe(token); }

ReadResult<LoginResponse> parse_login_response(std::string_view body) {
    LoginResponse out;
    const ServiceField user[] = {
        {"username", true, text(out.user.username)},
        {"email", true, text(out.user.email)},
        {"last_login_iso", false, optional_text(out.user.last_login_iso)},
        {"storage_plan", true, text(out.user.storage_plan)},
        {"storage_plan_expiry_iso", false, optional_text(out.user.storage_plan_expiry_iso)},
        {"storage_used", false, optional_integer(out.user.storage_used)},
    };
    const ServiceField fields[] = {
        {"token", true, text(out.token)},
        record_field("user", true, "UserData", user),
        {"smsCredit", true, integer(out.smsCredit)},
    };
    if (auto r = read_record_reply(body, "LoginResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

ReadResult<CreateAccountResponse> parse_create_account_response(std::string_view body) {
    CreateAccountResponse out;
    const ServiceField fields[] = {
        {"success", true, boolean(out.success)},
        {"sms_credit", false, optional_integer(out.sms_credit)},
        {"message", false, optional_text(out.message)},
    };
    if (auto r = read_record_reply(body, "CreateAccountResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

ReadResult<ApiResponse> parse_api_response(std::string_view body) {
    ApiResponse out;
    const ServiceField fields[] = {
        {"success", false, boolean(out.success)},
        {"message", false, optional_text(out.message)},
        {"error", false, optional_text(out.error)},
        {"error_code", false, optional_text(out.error_code), "errorCode"},
    };
    if (auto r = read_record_reply(body, "ApiResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

namespace {
// A member's field by its type: text is required, optional text nullable.
ServiceField service_field(std::string_view key, std::string& member) { return {key, true, text(member)}; }
ServiceField service_field(std::string_view key, std::optional<std::string>& member) {
    return {key, false, optional_text(member)};
}
}  // namespace

std::vector<ServiceField> file_transfer_fields(FileTransfer& element) {
    std::vector<ServiceField> out;
    std::apply([&](const auto&... f) { (out.push_back(service_field(f.key, element.*(f.member))), ...); },
               kFileTransferFields);
    return out;
}

ServiceField transfer_list_field(std::vector<FileTransfer>& out, FileTransfer& element) {
    // The element's fields live as long as the field's reader that holds them.
    const auto fields = std::make_shared<std::vector<ServiceField>>(file_transfer_fields(element));
    return {"transfers",
            true,
            [&out, &element, fields](const ReplyValue& v) -> std::optional<std::string> {
                if (v.kind() != Kind::Array) return type_error("a sequence");
                out.clear();
                out.reserve(v.size());
                return v.each_child([&](const ReplyValue& item) -> std::optional<std::string> {
                    element = FileTransfer{};
                    if (auto e = read_record(item, "FileTransfer", *fields, RecordArray::OptionalTail)) {
                        out.clear();
                        return e;
                    }
                    out.push_back(std::move(element));
                    return std::nullopt;
                });
            },
            {},
            *fields};
}

}  // namespace tavrin::api
