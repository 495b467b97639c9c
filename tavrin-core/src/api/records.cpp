#include "api/records.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <span>

#include "util/record_reader.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin::api {
namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxDepth = 64;
// Values kept from one reply, a bound on the memory its tree takes: far above
// any real reply once unread members are dropped (a transfer is 8 values).
constexpr std::size_t kMaxKeptValues = std::size_t{1} << 17;

bool starts_with_bom(std::string_view body) { return body.starts_with("\xEF\xBB\xBF"); }

// A parsed value that keeps what the typed readers must see and nlohmann's
// tree hides: members in document order with repeated keys kept, and the
// kind of each number.
struct Member;

struct Node {
    enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    std::string text;
    std::vector<Node> items;
    std::vector<Member> members;  // in document order, repeats kept

    Node() = default;
    Node(Node&&) noexcept = default;
    Node& operator=(Node&&) noexcept = default;
    ~Node();  // wipes the text: the login reply's token
};

struct Member {
    std::string first;
    Node second;
};

Node::~Node() { tavrin::secure_wipe(text); }

// Builds a Node tree from the parse events.
class TreeBuilder {
public:
    using string_t = std::string;
    Node root;
    bool have_root = false;

    bool null() { return put(Node{}); }
    bool boolean(bool v) {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = v;
        return put(std::move(n));
    }
    bool number_integer(std::int64_t v) {
        Node n;
        n.kind = Node::Kind::Int;
        n.i = v;
        return put(std::move(n));
    }
    bool number_unsigned(std::uint64_t v) {
        Node n;
        n.kind = Node::Kind::Uint;
        n.u = v;
        return put(std::move(n));
    }
    bool number_float(double, const string_t&) {
        Node n;
        n.kind = Node::Kind::Float;
        return put(std::move(n));
    }
    bool string(string_t& v) {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(v);
        return put(std::move(n));
    }
    bool start_object() {
        Node n;
        n.kind = Node::Kind::Object;
        return open(std::move(n));
    }
    bool key(string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_container() {
        stack_.pop_back();
        return true;
    }
    bool start_array() {
        Node n;
        n.kind = Node::Kind::Array;
        return open(std::move(n));
    }

private:
    Node* put(Node n) {
        if (stack_.empty()) {
            root = std::move(n);
            have_root = true;
            return &root;
        }
        Node* top = stack_.back();
        if (top->kind == Node::Kind::Array) {
            top->items.push_back(std::move(n));
            return &top->items.back();
        }
        top->members.push_back(Member{std::move(key_), std::move(n)});
        key_.clear();
        return &top->members.back().second;
    }
    bool open(Node n) {
        stack_.push_back(put(std::move(n)));
        return true;
    }

    std::vector<Node*> stack_;
    std::string key_;
};

// Builds nlohmann's tree: a repeated key keeps its last value.
class JsonBuilder {
public:
    using string_t = std::string;
    json root;
    bool have_root = false;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(std::int64_t v) { return put(json(v)); }
    bool number_unsigned(std::uint64_t v) { return put(json(v)); }
    bool number_float(double v, const string_t&) { return put(json(v)); }
    bool string(string_t& v) { return put(json(std::move(v))); }
    bool start_object() { return open(json::object()); }
    bool key(string_t& k) {
        key_ = std::move(k);
        return true;
    }
    bool end_container() {
        stack_.pop_back();
        return true;
    }
    bool start_array() { return open(json::array()); }

private:
    json* put(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            have_root = true;
            return &root;
        }
        json* top = stack_.back();
        if (top->is_array()) {
            top->push_back(std::move(v));
            return &top->back();
        }
        json& slot = (*top)[key_];
        slot = std::move(v);
        return &slot;
    }
    bool open(json v) {
        stack_.push_back(put(std::move(v)));
        return true;
    }

    std::vector<json*> stack_;
    std::string key_;
};

// The parse events of one reply, passed on to a builder except for members
// whose key no reader of that reply looks at: those are checked for being
// well-formed JSON and dropped, however large, so a reply costs memory for
// what is read only. Nesting and the count of kept values are bounded.
template <class Builder>
class ReplyFilter : public nlohmann::json_sax<json> {
public:
    ReplyFilter(Builder& out, ReplyKeys keys) : out_(out), keys_(keys) {}

    bool null() override { return dropping() || (keep() && out_.null()); }
    bool boolean(bool v) override { return dropping() || (keep() && out_.boolean(v)); }
    bool number_integer(number_integer_t v) override { return dropping() || (keep() && out_.number_integer(v)); }
    bool number_unsigned(number_unsigned_t v) override { return dropping() || (keep() && out_.number_unsigned(v)); }
    bool number_float(number_float_t v, const string_t& s) override {
        return dropping() || (keep() && out_.number_float(v, s));
    }
    bool string(string_t& v) override { return dropping() || (keep() && out_.string(v)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open() && (skip_depth_ > 0 || out_.start_object()); }
    bool start_array(std::size_t) override { return open() && (skip_depth_ > 0 || out_.start_array()); }
    bool key(string_t& k) override {
        if (skip_depth_ > 0) return true;
        drop_next_ = std::ranges::find(keys_, std::string_view(k)) == keys_.end();
        return drop_next_ || out_.key(k);
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // True when the value starting now is dropped.
    bool dropping() {
        if (skip_depth_ > 0) return true;
        if (!drop_next_) return false;
        drop_next_ = false;
        return true;
    }
    bool keep() { return ++kept_ <= kMaxKeptValues; }
    bool open() {
        if (++depth_ > kMaxDepth) return false;
        if (dropping()) {
            ++skip_depth_;
            return true;
        }
        return keep();
    }
    bool close() {
        --depth_;
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        return out_.end_container();
    }

    Builder& out_;
    ReplyKeys keys_;
    std::size_t depth_ = 0;
    std::size_t skip_depth_ = 0;  // > 0 inside a dropped value
    bool drop_next_ = false;      // the next value belongs to a dropped member
    std::size_t kept_ = 0;
};

// Reply text to a tree: one JSON value, whitespace around it only, no
// byte-order mark, bounded nesting, only members under `keys`.
template <class Builder>
bool parse_reply(std::string_view body, ReplyKeys keys, Builder& out) {
    if (starts_with_bom(body)) return false;
    ReplyFilter<Builder> filter(out, keys);
    try {
        return json::sax_parse(body.begin(), body.end(), &filter, nlohmann::detail::input_format_t::json, true) &&
               out.have_root;
    } catch (const std::exception&) {
        return false;
    }
}

ReadResult<Node> parse_strict(std::string_view body, ReplyKeys keys) {
    TreeBuilder builder;
    if (!parse_reply(body, keys, builder)) return std::unexpected(ReadError{"malformed JSON"});
    return std::move(builder.root);
}

std::string type_error(std::string_view expected) { return "invalid type, expected " + std::string(expected); }

}  // namespace
}  // namespace tavrin::api

// The parsed tree as the record reader sees it; its type errors name only
// what was expected.
template <>
struct tavrin::RecordValue<tavrin::api::Node> {
    using Node = tavrin::api::Node;
    static bool is_object(const Node& n) { return n.kind == Node::Kind::Object; }
    static bool is_array(const Node& n) { return n.kind == Node::Kind::Array; }
    static std::size_t size(const Node& n) { return n.items.size(); }
    static const Node& at(const Node& n, std::size_t i) { return n.items[i]; }
    template <class F>
    static std::optional<std::string> each_member(const Node& n, F&& f) {
        for (const auto& [key, value] : n.members) {
            if (auto e = f(key, value)) return e;
        }
        return std::nullopt;
    }
    static std::string not_a_record(const Node&, std::string_view expected) {
        return tavrin::api::type_error(expected);
    }
};

namespace tavrin::api {
namespace {

// Type rules shared by every record.
using Reader = RecordField<Node>::Read;
using Field = RecordField<Node>;

Reader text(std::string& out) {
    return [&out](const Node& n) -> std::optional<std::string> {
        if (n.kind != Node::Kind::String) return type_error("a string");
        out = n.text;
        return std::nullopt;
    };
}

Reader optional_text(std::optional<std::string>& out) {
    return [&out](const Node& n) -> std::optional<std::string> {
        if (n.kind == Node::Kind::Null) {
            out.reset();
            return std::nullopt;
        }
        if (n.kind != Node::Kind::String) return type_error("a string");
        out = n.text;
        return std::nullopt;
    };
}

Reader boolean(bool& out) {
    return [&out](const Node& n) -> std::optional<std::string> {
        if (n.kind != Node::Kind::Bool) return type_error("a boolean");
        out = n.boolean;
        return std::nullopt;
    };
}

template <class Int>
std::optional<Int> node_as(const Node& n) {
    if (n.kind == Node::Kind::Uint) {
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
        return static_cast<Int>(n.u);
    }
    if (n.kind == Node::Kind::Int) {
        if (n.i < std::numeric_limits<Int>::min() || n.i > std::numeric_limits<Int>::max()) return std::nullopt;
        return static_cast<Int>(n.i);
    }
    return std::nullopt;
}

template <class Int>
Reader integer(Int& out) {
    return [&out](const Node& n) -> std::optional<std::string> {
        auto v = node_as<Int>(n);
        if (!v) return type_error(sizeof(Int) == 4 ? "i32" : "i64");
        out = *v;
        return std::nullopt;
    };
}

template <class Int>
Reader optional_integer(std::optional<Int>& out) {
    return [&out](const Node& n) -> std::optional<std::string> {
        if (n.kind == Node::Kind::Null) {
            out.reset();
            return std::nullopt;
        }
        auto v = node_as<Int>(n);
        if (!v) return type_error(sizeof(Int) == 4 ? "i32" : "i64");
        out = *v;
        return std::nullopt;
    };
}

// Records of the service: a record key twice fails; an array has exactly one
// element per field.
template <class Value>
std::optional<std::string> read_service_record(const Value& value, std::string_view record,
                                               std::span<const RecordField<Value>> fields) {
    return read_record(value, record, fields, RecordArray::ExactLength);
}

std::optional<std::string> read_user_data(const Node& n, UserData& out) {
    const Field fields[] = {
        {"username", true, text(out.username)},
        {"email", true, text(out.email)},
        {"last_login_iso", false, optional_text(out.last_login_iso)},
        {"storage_plan", true, text(out.storage_plan)},
        {"storage_plan_expiry_iso", false, optional_text(out.storage_plan_expiry_iso)},
        {"storage_used", false, optional_integer(out.storage_used)},
    };
    return read_service_record<Node>(n, "UserData", fields);
}

// Tree (nlohmann) side: keys are unique there, the last repeat having won.
RecordField<json>::Read tree_text(std::string& out) {
    return [&out](const json& v) -> std::optional<std::string> {
        if (!v.is_string()) return type_error("a string");
        out = v.get<std::string>();
        return std::nullopt;
    };
}

RecordField<json>::Read tree_optional_text(std::optional<std::string>& out) {
    return [&out](const json& v) -> std::optional<std::string> {
        if (v.is_null()) {
            out.reset();
            return std::nullopt;
        }
        if (!v.is_string()) return type_error("a string");
        out = v.get<std::string>();
        return std::nullopt;
    };
}

}  // namespace

LoginResponse::~LoginResponse() { tavrin::secure_wipe(token); }

ReadResult<LoginResponse> parse_login_response(std::string_view body) {
    static constexpr std::string_view kKeys[] = {
        "token",       "user",           "smsCredit",    "username",
        "email",       "last_login_iso", "storage_plan", "storage_plan_expiry_iso",
        "storage_used"};
    auto root = parse_strict(body, kKeys);
    if (!root) return std::unexpected(root.error());
    LoginResponse out;
    const Field fields[] = {
        {"token", true, text(out.token)},
        {"user", true, [&out](const Node& n) { return read_user_data(n, out.user); }},
        {"smsCredit", true, integer(out.smsCredit)},
    };
    if (auto e = read_service_record<Node>(*root, "LoginResponse", fields)) return std::unexpected(ReadError{*e});
    return out;
}

ReadResult<CreateAccountResponse> parse_create_account_response(std::string_view body) {
    static constexpr std::string_view kKeys[] = {"success", "sms_credit", "message"};
    auto root = parse_strict(body, kKeys);
    if (!root) return std::unexpected(root.error());
    CreateAccountResponse out;
    const Field fields[] = {
        {"success", true, boolean(out.success)},
        {"sms_credit", false, optional_integer(out.sms_credit)},
        {"message", false, optional_text(out.message)},
    };
    if (auto e = read_service_record<Node>(*root, "CreateAccountResponse", fields))
        return std::unexpected(ReadError{*e});
    return out;
}

ReadResult<ApiResponse> parse_api_response(std::string_view body) {
    static constexpr std::string_view kKeys[] = {"success", "message", "error", "error_code", "errorCode"};
    auto root = parse_strict(body, kKeys);
    if (!root) return std::unexpected(root.error());
    ApiResponse out;
    const Field fields[] = {
        {"success", false, boolean(out.success)},
        {"message", false, optional_text(out.message)},
        {"error", false, optional_text(out.error)},
        {"error_code", false, optional_text(out.error_code), "errorCode"},
    };
    if (auto e = read_service_record<Node>(*root, "ApiResponse", fields)) return std::unexpected(ReadError{*e});
    return out;
}

ReadResult<FileTransfer> deserialize_file_transfer(const json& element) {
    FileTransfer out;
    const RecordField<json> fields[] = {
        {"id", true, tree_text(out.id)},
        {"recipient_email", true, tree_text(out.recipient_email)},
        {"original_filename", true, tree_text(out.original_filename)},
        {"expires_at_iso", true, tree_text(out.expires_at_iso)},
        {"downloaded_at_iso", false, tree_optional_text(out.downloaded_at_iso)},
        {"file_deleted_at_iso", false, tree_optional_text(out.file_deleted_at_iso)},
        {"status", true, tree_text(out.status)},
    };
    if (auto e = read_service_record<json>(element, "FileTransfer", fields)) return std::unexpected(ReadError{*e});
    return out;
}

ReadResult<std::vector<FileTransfer>> parse_transfer_list(const json& transfers) {
    if (!transfers.is_array()) return std::unexpected(ReadError{type_error("a sequence")});
    std::vector<FileTransfer> out;
    out.reserve(transfers.size());
    for (const auto& element : transfers) {
        auto t = deserialize_file_transfer(element);
        if (!t) return std::unexpected(t.error());
        out.push_back(std::move(*t));
    }
    return out;
}

std::optional<json> parse_json_tree(std::string_view body, ReplyKeys keys) {
    JsonBuilder builder;
    if (!parse_reply(body, keys, builder)) return std::nullopt;
    return std::move(builder.root);
}

std::optional<std::int64_t> json_as_i64(const json& value) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> json_as_u64(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto i = value.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

const json* json_member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

}  // namespace tavrin::api
