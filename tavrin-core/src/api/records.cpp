#include "api/records.hpp"

#include <limits>
#include <span>

#include "util/record_reader.hpp"

namespace tavrin::api {
namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxDepth = 64;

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
};

struct Member {
    std::string first;
    Node second;
};

class TreeBuilder : public nlohmann::json_sax<json> {
public:
    Node root;
    bool have_root = false;

    bool null() override { return put(Node{}); }
    bool boolean(bool v) override {
        Node n;
        n.kind = Node::Kind::Bool;
        n.boolean = v;
        return put(std::move(n));
    }
    bool number_integer(number_integer_t v) override {
        Node n;
        n.kind = Node::Kind::Int;
        n.i = v;
        return put(std::move(n));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Node n;
        n.kind = Node::Kind::Uint;
        n.u = v;
        return put(std::move(n));
    }
    bool number_float(number_float_t, const string_t&) override {
        Node n;
        n.kind = Node::Kind::Float;
        return put(std::move(n));
    }
    bool string(string_t& v) override {
        Node n;
        n.kind = Node::Kind::String;
        n.text = std::move(v);
        return put(std::move(n));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        Node n;
        n.kind = Node::Kind::Object;
        return open(std::move(n));
    }
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        Node n;
        n.kind = Node::Kind::Array;
        return open(std::move(n));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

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
        if (stack_.size() >= kMaxDepth) return false;
        stack_.push_back(put(std::move(n)));
        return true;
    }

    std::vector<Node*> stack_;
    std::string key_;
};

ReadResult<Node> parse_strict(std::string_view body) {
    if (starts_with_bom(body)) return std::unexpected(ReadError{"expected value at line 1 column 1"});
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = json::sax_parse(body.begin(), body.end(), &builder, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || !builder.have_root) return std::unexpected(ReadError{"malformed JSON"});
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

class DepthCheck : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return ++depth_ <= kMaxDepth; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth_, true; }
    bool start_array(std::size_t) override { return ++depth_ <= kMaxDepth; }
    bool end_array() override { return --depth_, true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::size_t depth_ = 0;
};

}  // namespace

ReadResult<LoginResponse> parse_login_response(std::string_view body) {
    auto root = parse_strict(body);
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
    auto root = parse_strict(body);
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
    auto root = parse_strict(body);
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

std::optional<json> parse_json_tree(std::string_view body) {
    if (starts_with_bom(body)) return std::nullopt;
    try {
        DepthCheck check;
        if (!json::sax_parse(body.begin(), body.end(), &check, nlohmann::detail::input_format_t::json, true)) {
            return std::nullopt;
        }
        json value = json::parse(body.begin(), body.end(), nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
