// The reply reader on arbitrary bytes: never crashes, accepts exactly the
// JSON texts a reference parser accepts (apart from the reader's own nesting
// bound, its refusal of a byte-order mark and of a number too small for a
// double, which the reference reads as zero), and reads the same values.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_reference.hpp"

#include "api/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin::api;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::optional<std::int64_t> number;
    std::optional<std::string> text;
    std::optional<std::int64_t> inner;
    const ReplyField nested[] = {{"a", false, loose_integer(inner)}};
    const ReplyField fields[] = {{"a", false, loose_integer(number)}, members_field("b", nested)};
    const ReplyField texts[] = {{"a", false, loose_text(text)}};
    const bool read = read_members_reply(input, fields).has_value();
    if (read != read_members_reply(input, texts).has_value()) std::abort();

    // The reference stops at a NUL and skips a byte-order mark: neither is JSON.
    nlohmann::json reference;
    bool valid = input.find('\0') == std::string_view::npos && !input.starts_with("\xEF\xBB\xBF");
    if (valid) {
        // Nesting counted while parsing: a repeated key's dropped value counts too.
        int deepest = 0;
        auto count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if (event == nlohmann::json::parse_event_t::object_start ||
                event == nlohmann::json::parse_event_t::array_start) {
                deepest = std::max(deepest, depth + 1);
            }
            return true;
        };
        reference = nlohmann::json::parse(input, count, false);
        valid = !reference.is_discarded() && deepest <= 64;
        if (valid) {
            fuzz_reference::Underflow underflow;
            nlohmann::json::sax_parse(input, &underflow);
            valid = !underflow.found;
        }
    }
    if (read != valid) std::abort();
    if (!read) return 0;

    auto member = [](const nlohmann::json& v, const char* key) -> const nlohmann::json* {
        if (!v.is_object() || !v.contains(key)) return nullptr;
        return &v.at(key);
    };
    auto as_i64 = [](const nlohmann::json* v) -> std::optional<std::int64_t> {
        if (!v) return std::nullopt;
        if (v->is_number_unsigned()) {
            const auto u = v->get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        if (v->is_number_integer()) return v->get<std::int64_t>();
        return std::nullopt;
    };
    const auto* a = member(reference, "a");
    if (number != as_i64(a)) std::abort();
    if (text != (a && a->is_string() ? std::optional<std::string>(a->get<std::string>()) : std::nullopt)) std::abort();
    const auto* b = member(reference, "b");
    if (inner != as_i64(b ? member(*b, "a") : nullptr)) std::abort();
    return 0;
}
