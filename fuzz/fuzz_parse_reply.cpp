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
    const ServiceField nested[] = {{"a", false, loose_integer(inner)}};
    const ServiceField fields[] = {{"a", false, loose_integer(number)}, members_field("b", nested)};
    const ServiceField texts[] = {{"a", false, loose_text(text)}};
    const bool read = read_members_reply(input, fields).has_value();
    if (read != read_members_reply(input, texts).has_value()) std::abort();

    // Neither a NUL nor a byte-order mark is JSON, though the reference skips a mark.
    const auto reference_read = input.starts_with("\xEF\xBB\xBF") ? std::nullopt : fuzz_reference::read(input, 64);
    const bool valid = reference_read.has_value();
    const nlohmann::json reference = reference_read.value_or(nullptr);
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
