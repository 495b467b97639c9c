#include "util/secret_json.hpp"

#include <string>

#include "util/json_lexer.hpp"

namespace tavrin {
namespace {

using json = nlohmann::json;

// A tree built over the lexer. Each string is decoded in the wiped buffer and
// lands in the tree once, at its final size.
class Builder {
public:
    explicit Builder(std::string_view text) : lexer_(text, {.byte_order_mark = true, .max_depth = 512}) {}

    std::optional<json> document() {
        json out;
        const auto first = lexer_.next(&buffer_);
        if (!first || !value(*first, out) || lexer_.next() != JsonToken::End) {
            secure_wipe_json(out);
            wipe_buffer();
            return std::nullopt;
        }
        wipe_buffer();
        return out;
    }

private:
    void wipe_buffer() {
        secure_wipe(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

    std::string take_text() {
        std::string s(buffer_.data(), buffer_.size());
        wipe_buffer();
        return s;
    }

    bool value(JsonToken token, json& out) {
        switch (token) {
            case JsonToken::ObjectStart:
                out = json::object();
                for (;;) {
                    const auto t = lexer_.next(&buffer_);
                    if (t == JsonToken::ObjectEnd) return true;
                    if (t != JsonToken::Key) return false;
                    json& slot = out[take_text()];
                    secure_wipe_json(slot);  // a repeated key: the last one counts
                    slot = nullptr;
                    const auto v = lexer_.next(&buffer_);
                    if (!v || !value(*v, slot)) return false;
                }
            case JsonToken::ArrayStart:
                out = json::array();
                for (;;) {
                    const auto t = lexer_.next(&buffer_);
                    if (t == JsonToken::ArrayEnd) return true;
                    if (!t) return false;
                    out.push_back(nullptr);
                    if (!value(*t, out.back())) return false;
                }
            case JsonToken::String:
                out = take_text();
                return true;
            case JsonToken::Number: {
                const auto& n = lexer_.number();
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
            case JsonToken::True:
                out = true;
                return true;
            case JsonToken::False:
                out = false;
                return true;
            case JsonToken::Null:
                out = nullptr;
                return true;
            case JsonToken::ObjectEnd:
            case JsonToken::ArrayEnd:
            case JsonToken::Key:
            case JsonToken::End:
                return false;
        }
        return false;
    }

    JsonLexer lexer_;
    JsonTextBuffer buffer_;
};

}  // namespace

std::optional<json> parse_secret_json(std::string_view text) { return Builder(text).document(); }

}  // namespace tavrin
