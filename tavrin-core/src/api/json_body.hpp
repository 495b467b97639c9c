#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrin::api {

// A request body: one JSON object written compactly with its members in byte
// order of their keys, whatever order they were added in. Only '"', '\\' and
// characters below U+0020 are escaped; everything else is written as is.
class JsonBody {
public:
    JsonBody() = default;
    JsonBody(const JsonBody&) = delete;
    JsonBody& operator=(const JsonBody&) = delete;
    ~JsonBody();  // values may be passwords

    JsonBody& add(std::string key, std::string_view text);
    JsonBody& add(std::string key, std::uint64_t number);

    // nullopt when a key or text is not valid UTF-8.
    std::optional<std::string> dump() const;

private:
    std::map<std::string, std::variant<std::string, std::uint64_t>> members_;
};

// Appends `text` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view text);

}  // namespace tavrin::api
