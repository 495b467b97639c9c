// The reader of the page's calls on arbitrary bytes: never crashes, accepts
// exactly the JSON texts a reference parser accepts (apart from its nesting
// bound and its refusal of a number too small for a double, which the
// reference reads as zero), and gives the reference's tree.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_reference.hpp"

#include "util/secret_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto ours = tavrin::parse_secret_json(input);

    // The reference stops at a NUL; both skip a leading byte-order mark.
    nlohmann::json reference;
    bool valid = input.find('\0') == std::string_view::npos;
    if (valid) {
        int deepest = 0;
        auto count = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
            if (event == nlohmann::json::parse_event_t::object_start ||
                event == nlohmann::json::parse_event_t::array_start) {
                deepest = std::max(deepest, depth + 1);
            }
            return true;
        };
        reference = nlohmann::json::parse(input, count, false);
        valid = !reference.is_discarded() && deepest <= 512;
        if (valid) {
            fuzz_reference::Underflow underflow;
            nlohmann::json::sax_parse(input, &underflow);
            valid = !underflow.found;
        }
    }
    if (ours.has_value() != valid) std::abort();
    // Numbers compare by value: -0 is 0 here, of whichever kind.
    if (ours && *ours != reference) std::abort();
    return 0;
}
