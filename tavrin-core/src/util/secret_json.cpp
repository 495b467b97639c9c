/*
 * Builds an nlohmann tree by recursion over a JsonWalk: value() gives the kind of the next value,
 * and build() fills a slot that already sits in its parent. Object keys and string values both
 * pass through the walk's one buffer, which take_text() empties. A failure at any depth returns
 * straight up to parse_json_tree(), which wipes the partly built tree.
 */
#include "util/secret_json.hpp"

#include <string>

#include "util/json_walk.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin {
namespace {

using json = nlohmann::json;

std::string take_text(JsonWalk& w) {
    auto& buffer = w.buffer();
    std::string s(buffer.data(), buffer.size());
    // Must come before clear(), after which the size is 0 and nothing would be wiped.
    secure_wipe(buffer.data(), buffer.size());
    buffer.clear();
    return s;
}

// The value the walk is at, of `kind`, into `out`.
bool build(JsonWalk& w, JsonKind kind, json& out) {
    switch (kind) {
        case JsonKind::Object:
            out = json::object();
            while (const auto key = w.member()) {
                // In {"a":"x","a":1} the second "a" gets the slot still holding "x", which is
                // wiped before 1 replaces it.
                json& slot = out[take_text(w)];
                secure_wipe_json(slot);  // a repeated key: the last one counts
                slot = nullptr;
                const auto v = w.value();
                if (!v || !build(w, *v, slot)) return false;
            }
            // The loop ends both after the last member and on bad input; failed() tells the two
            // apart.
            return !w.failed();
        case JsonKind::Array:
            out = json::array();
            while (w.element()) {
                // Added first and filled in place; the reference from back() is used only until
                // the next push_back, which may move the elements.
                out.push_back(nullptr);
                const auto v = w.value();
                if (!v || !build(w, *v, out.back())) return false;
            }
            return !w.failed();
        case JsonKind::String:
            out = take_text(w);
            return true;
        case JsonKind::Number: {
            const auto& n = w.number();
            switch (n.kind) {
                case JsonNumber::Kind::Unsigned:
                    out = n.u;
                    return true;
                case JsonNumber::Kind::Signed:
                    out = n.i;
                    return true;
                case JsonNumber::Kind::Float:
                    out = n.d;
                    return true;
            }
            return false;
        }
        case JsonKind::Boolean:
            out = w.boolean();
            return true;
        case JsonKind::Null:
            out = nullptr;
            return true;
    }
    return false;
}

}  // namespace

std::optional<json> parse_json_tree(std::string_view text, JsonLexerOptions options) {
    JsonWalk w(text, options);
    json out;
    const auto kind = w.value();
    // end() comes last to refuse trailing text: "1 2" builds 1, then fails here.
    if (!kind || !build(w, *kind, out) || !w.end()) {
        secure_wipe_json(out);
        return std::nullopt;
    }
    return out;
}

std::optional<json> parse_secret_json(std::string_view text) {
    // build() calls itself once per nesting level, so the depth limit also bounds its stack use.
    return parse_json_tree(text, {.byte_order_mark = true, .max_depth = 512});
}

}  // namespace tavrin
