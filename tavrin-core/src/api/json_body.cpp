/*
 * Collects the members of one JSON object and writes them out as compact text. The add overloads
 * store into a map, so a key added again takes the new value. dump() goes over that map twice,
 * first to size the buffer and then to fill it, and changes no member, so it can be called again.
 */
#include "api/json_body.hpp"

#include <openssl/crypto.h>

#include "util/text_escape.hpp"
#include "util/utf8.hpp"

namespace tavrin::api {

JsonBody::~JsonBody() {
    for (auto& [key, value] : members_) {
        if (auto* s = std::get_if<std::string>(&value); s && !s->empty()) OPENSSL_cleanse(s->data(), s->size());
    }
}

JsonBody& JsonBody::add(std::string key, std::string_view text) {
    members_.insert_or_assign(std::move(key), std::string(text));
    return *this;
}

JsonBody& JsonBody::add(std::string key, std::uint64_t number) {
    members_.insert_or_assign(std::move(key), number);
    return *this;
}

void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    append_escaped(out, text, EscapeForm::Json);
    out += '"';
}

std::optional<std::string> JsonBody::dump() const {
    // std::map orders std::string keys bytewise (as unsigned char).
    // Room for the longest escaping up front: a grown buffer would leave a
    // copy of the passwords behind.
    std::size_t longest = 2;
    for (const auto& [key, value] : members_) {
        const auto* s = std::get_if<std::string>(&value);
        longest += 6 * key.size() + 6 * (s ? s->size() : 0) + 24;
    }
    std::string out;
    out.reserve(longest);
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members_) {
        if (!is_valid_utf8(key)) return std::nullopt;
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        if (const auto* s = std::get_if<std::string>(&value)) {
            if (!is_valid_utf8(*s)) {
                OPENSSL_cleanse(out.data(), out.size());
                return std::nullopt;
            }
            append_json_string(out, *s);
        } else {
            out += std::to_string(std::get<std::uint64_t>(value));
        }
    }
    out += '}';
    return out;
}

}  // namespace tavrin::api
