#include "api/records.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>
#include <type_traits>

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
    std::vector<char, WipingAllocator<char>> arena;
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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every key the fields name, nested ones included.
void collect_keys(ReplyFields fields, std::vector<std::string_view>& keys) {
    for (const auto& f : fields) {
        for (auto k : {f.key, f.alias}) {
            if (!k.empty() && std::ranges::find(keys, k) == keys.end()) keys.push_back(k);
        }
        collect_keys(f.nested, keys);
    }
}

// A strict one-pass JSON reader (RFC 8259) into a ReplyTree, keeping only
// the members under the tree's keys. Dropped values are checked as closely
// as kept ones.
class Parser {
public:
    Parser(std::string_view text, ReplyTree& tree) : p_(text.data()), end_(text.data() + text.size()), t_(tree) {}

    bool document() {
        if (!value(true, kNoKey, 0)) return false;
        skip_space();
        return p_ == end_;
    }

private:
    void skip_space() {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }
    bool eat(char c) {
        skip_space();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    std::uint32_t push(Kind kind, std::uint32_t key) {
        Entry e;
        e.kind = kind;
        e.key = key;
        t_.entries.push_back(e);
        return static_cast<std::uint32_t>(t_.entries.size() - 1);
    }

    bool value(bool keep, std::uint32_t key, std::size_t depth) {
        skip_space();
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return container(keep, key, depth, Kind::Object);
            case '[':
                return container(keep, key, depth, Kind::Array);
            case '"': {
                if (!keep) return string(nullptr);
                const auto at = push(Kind::String, key);
                const auto offset = t_.arena.size();
                if (!string(&t_.arena)) return false;
                t_.entries[at].text = {static_cast<std::uint32_t>(offset),
                                       static_cast<std::uint32_t>(t_.arena.size() - offset)};
                return true;
            }
            case 't':
                return literal("true", keep, key, Kind::Bool, true);
            case 'f':
                return literal("false", keep, key, Kind::Bool, false);
            case 'n':
                return literal("null", keep, key, Kind::Null, false);
            default:
                return number(keep, key);
        }
    }

    bool literal(std::string_view word, bool keep, std::uint32_t key, Kind kind, bool v) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        if (keep) t_.entries[push(kind, key)].boolean = v;
        return true;
    }

    bool container(bool keep, std::uint32_t key, std::size_t depth, Kind kind) {
        if (depth + 1 > kMaxDepth) return false;
        ++p_;
        const auto at = keep ? push(kind, key) : kNoKey;
        const char close = kind == Kind::Object ? '}' : ']';
        std::uint32_t count = 0;
        skip_space();
        if (p_ != end_ && *p_ == close) {
            ++p_;
        } else {
            for (;;) {
                std::uint32_t member_key = kNoKey;
                bool member_keep = keep;
                if (kind == Kind::Object) {
                    skip_space();
                    if (p_ == end_ || *p_ != '"') return false;
                    if (!object_key(keep, member_key)) return false;
                    member_keep = keep && member_key != kNoKey;
                    if (!eat(':')) return false;
                }
                if (!value(member_keep, member_key, depth + 1)) return false;
                if (member_keep) ++count;
                skip_space();
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    continue;
                }
                if (*p_ != close) return false;
                ++p_;
                break;
            }
        }
        if (keep) t_.entries[at].box = {static_cast<std::uint32_t>(t_.entries.size()), count};
        return true;
    }

    // Reads a key; `index` is its place in the key set, or kNoKey.
    bool object_key(bool keep, std::uint32_t& index) {
        if (!keep) return string(nullptr);
        // Decoded at the arena's end and taken off again: keys are compared
        // after unescaping.
        const auto mark = t_.arena.size();
        if (!string(&t_.arena)) return false;
        const std::string_view k(t_.arena.data() + mark, t_.arena.size() - mark);
        for (std::size_t i = 0; i < t_.keys.size(); ++i) {
            if (t_.keys[i] == k) index = static_cast<std::uint32_t>(i);
        }
        t_.arena.resize(mark);
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(*p_++);
            if (h < 0) return false;
            out = out << 4 | static_cast<std::uint32_t>(h);
        }
        return true;
    }
    static void put_utf8(std::vector<char, WipingAllocator<char>>& out, std::uint32_t cp) {
        auto put = [&](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
        if (cp < 0x80) {
            put(cp);
        } else if (cp < 0x800) {
            put(0xC0 | cp >> 6);
            put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            put(0xE0 | cp >> 12);
            put(0x80 | (cp >> 6 & 0x3F));
            put(0x80 | (cp & 0x3F));
        } else {
            put(0xF0 | cp >> 18);
            put(0x80 | (cp >> 12 & 0x3F));
            put(0x80 | (cp >> 6 & 0x3F));
            put(0x80 | (cp & 0x3F));
        }
    }
    // Length of the well-formed UTF-8 sequence at p_ (its first byte at or
    // above 0x80), or 0.
    std::size_t utf8_length() const {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        auto cont = [&](std::size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
        const unsigned char c = s[0];
        if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF) {
            if (left < 2) return 0;
            if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
            if (c == 0xED && s[1] > 0x9F) return 0;  // surrogate
            return cont(1) && cont(2) ? 3 : 0;
        }
        if (c >= 0xF0 && c <= 0xF4) {
            if (left < 2) return 0;
            if (c == 0xF0 && s[1] < 0x90) return 0;  // overlong
            if (c == 0xF4 && s[1] > 0x8F) return 0;  // above U+10FFFF
            return cont(1) && cont(2) && cont(3) ? 4 : 0;
        }
        return 0;
    }

    // A string at p_ (its opening quote); its text goes to `out` when given.
    bool string(std::vector<char, WipingAllocator<char>>* out) {
        ++p_;
        for (;;) {
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++p_;
                    continue;
                }
                const std::size_t n = utf8_length();
                if (n == 0) return false;
                p_ += n;
            }
            if (out) out->insert(out->end(), run, p_);
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_++ == '"') return true;
            // An escape.
            if (p_ == end_) return false;
            const char e = *p_++;
            std::uint32_t cp = 0;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    cp = static_cast<unsigned char>(e);
                    break;
                case 'b':
                    cp = '\b';
                    break;
                case 'f':
                    cp = '\f';
                    break;
                case 'n':
                    cp = '\n';
                    break;
                case 'r':
                    cp = '\r';
                    break;
                case 't':
                    cp = '\t';
                    break;
                case 'u': {
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    break;
                }
                default:
                    return false;
            }
            if (out) put_utf8(*out, cp);
        }
    }

    bool digits() {
        const char* start = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        return p_ != start;
    }

    bool number(bool keep, std::uint32_t key) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        const char* int_end = p_;
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
            whole = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
            whole = false;
        }
        if (whole) {
            // Integers beyond 64 bits are kept as numbers of no integer value.
            std::uint64_t magnitude = 0;
            const auto [ptr, ec] = std::from_chars(start + (negative ? 1 : 0), int_end, magnitude);
            if (ec == std::errc() && ptr == int_end) {
                if (!negative) {
                    if (keep) t_.entries[push(Kind::Uint, key)].u = magnitude;
                    return true;
                }
                if (magnitude <= std::uint64_t{1} << 63) {
                    if (keep) t_.entries[push(Kind::Int, key)].i = static_cast<std::int64_t>(0 - magnitude);
                    return true;
                }
            }
        } else if (!finite(start, p_)) {
            return false;  // a number no double holds is no number
        }
        if (keep) push(Kind::Float, key);
        return true;
    }

    // False for a number with fraction or exponent beyond the range of a
    // double; one too small for it reads as zero.
    static bool finite(const char* start, const char* stop) {
        double v = 0;
        const auto [ptr, ec] = std::from_chars(start, stop, v);
        if (ec != std::errc::result_out_of_range) return true;
        // Out of range: too large when its first digit stands at or above
        // the 10^0 place.
        const char* p = start;
        if (*p == '-') ++p;
        long long place = 0;  // of the first non-zero digit, as a power of ten
        bool found = false;
        const char* q = p;
        for (; q != stop && *q >= '0' && *q <= '9'; ++q) {
            if (found || *q != '0') {
                found = true;
                ++place;
            }
        }
        if (q != stop && *q == '.') {
            for (++q; q != stop && *q >= '0' && *q <= '9'; ++q) {
                if (found) break;
                if (*q != '0') {
                    found = true;
                    break;
                }
                --place;
            }
            while (q != stop && *q >= '0' && *q <= '9') ++q;
        }
        long long exponent = 0;
        if (q != stop && (*q == 'e' || *q == 'E')) {
            ++q;
            const bool minus = *q == '-';
            if (*q == '+' || *q == '-') ++q;
            for (; q != stop; ++q) exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1'000'000'000);
            if (minus) exponent = -exponent;
        }
        return place + exponent <= 0;
    }

    const char* p_;
    const char* end_;
    ReplyTree& t_;
};

std::optional<ReplyTree> parse(std::string_view body, ReplyFields fields, Repeats repeats) {
    // Offsets are 32 bits; the transport caps replies far below.
    if (body.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    ReplyTree tree;
    tree.repeats = repeats;
    collect_keys(fields, tree.keys);
    if (!Parser(body, tree).document()) return std::nullopt;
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

using Read = ReplyField::Read;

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
std::optional<std::string> read_service_record(const ReplyValue& v, std::string_view record, ReplyFields fields) {
    return read_record(v, record, fields, RecordArray::ExactLength);
}

// An object's members by their fields; anything else holds none, so lacks
// what is required.
std::optional<std::string> read_members(const ReplyValue& v, ReplyFields fields) {
    if (v.kind() == Kind::Object) return read_record(v, "", fields, RecordArray::ExactLength);
    for (const auto& f : fields) {
        if (f.required) return missing_field_message(f.key);
    }
    return std::nullopt;
}

ReplyField record_field(std::string_view key, bool required, std::string_view record, ReplyFields fields) {
    return {key,
            required,
            [record, fields](const ReplyValue& v) { return read_service_record(v, record, fields); },
            {},
            fields};
}

// Parses the body keeping what `fields` name and reads the root with `read`.
ReadResult<void> read_reply(std::string_view body, ReplyFields fields, Repeats repeats,
                            const std::function<std::optional<std::string>(const ReplyValue&)>& read) {
    auto tree = parse(body, fields, repeats);
    if (!tree) return std::unexpected(ReadError{"malformed JSON"});
    if (auto e = read(ReplyValue(*tree, 0))) return std::unexpected(ReadError{*e});
    return {};
}

ReadResult<void> read_record_reply(std::string_view body, std::string_view record, ReplyFields fields) {
    return read_reply(body, fields, Repeats::Kept,
                      [&](const ReplyValue& root) { return read_service_record(root, record, fields); });
}

}  // namespace

Read loose_text(std::optional<std::string>& out) { return loose(out, &as_text); }
Read loose_boolean(std::optional<bool>& out) { return loose(out, &as_boolean); }
Read loose_integer(std::optional<std::int64_t>& out) { return loose<std::int64_t>(out, &as_integer<std::int64_t>); }
Read loose_integer(std::optional<std::uint64_t>& out) { return loose<std::uint64_t>(out, &as_integer<std::uint64_t>); }

ReplyField members_field(std::string_view key, ReplyFields fields) {
    return {key, false, [fields](const ReplyValue& v) { return read_members(v, fields); }, {}, fields};
}

ReadResult<void> read_members_reply(std::string_view body, ReplyFields fields) {
    return read_reply(body, fields, Repeats::LastWins,
                      [&](const ReplyValue& root) { return read_members(root, fields); });
}

LoginResponse::~LoginResponse() { tavrin::secure_wipe(token); }

ReadResult<LoginResponse> parse_login_response(std::string_view body) {
    LoginResponse out;
    const ReplyField user[] = {
        {"username", true, text(out.user.username)},
        {"email", true, text(out.user.email)},
        {"last_login_iso", false, optional_text(out.user.last_login_iso)},
        {"storage_plan", true, text(out.user.storage_plan)},
        {"storage_plan_expiry_iso", false, optional_text(out.user.storage_plan_expiry_iso)},
        {"storage_used", false, optional_integer(out.user.storage_used)},
    };
    const ReplyField fields[] = {
        {"token", true, text(out.token)},
        record_field("user", true, "UserData", user),
        {"smsCredit", true, integer(out.smsCredit)},
    };
    if (auto r = read_record_reply(body, "LoginResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

ReadResult<CreateAccountResponse> parse_create_account_response(std::string_view body) {
    CreateAccountResponse out;
    const ReplyField fields[] = {
        {"success", true, boolean(out.success)},
        {"sms_credit", false, optional_integer(out.sms_credit)},
        {"message", false, optional_text(out.message)},
    };
    if (auto r = read_record_reply(body, "CreateAccountResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

ReadResult<ApiResponse> parse_api_response(std::string_view body) {
    ApiResponse out;
    const ReplyField fields[] = {
        {"success", false, boolean(out.success)},
        {"message", false, optional_text(out.message)},
        {"error", false, optional_text(out.error)},
        {"error_code", false, optional_text(out.error_code), "errorCode"},
    };
    if (auto r = read_record_reply(body, "ApiResponse", fields); !r) return std::unexpected(r.error());
    return out;
}

ReplyField transfer_list_field(std::vector<FileTransfer>& out, FileTransfer& element) {
    // The element's fields live as long as the field's reader that holds them.
    const auto fields = std::make_shared<std::vector<ReplyField>>(std::vector<ReplyField>{
        {"id", true, text(element.id)},
        {"recipient_email", true, text(element.recipient_email)},
        {"original_filename", true, text(element.original_filename)},
        {"expires_at_iso", true, text(element.expires_at_iso)},
        {"downloaded_at_iso", false, optional_text(element.downloaded_at_iso)},
        {"file_deleted_at_iso", false, optional_text(element.file_deleted_at_iso)},
        {"status", true, text(element.status)},
    });
    return {"transfers",
            true,
            [&out, &element, fields](const ReplyValue& v) -> std::optional<std::string> {
                if (v.kind() != Kind::Array) return type_error("a sequence");
                out.clear();
                out.reserve(v.size());
                return v.each_child([&](const ReplyValue& item) -> std::optional<std::string> {
                    element = FileTransfer{};
                    if (auto e = read_service_record(item, "FileTransfer", *fields)) {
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
