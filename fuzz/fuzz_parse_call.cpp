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
    const auto read = fuzz_reference::read(input, 512);
    const bool valid = read.has_value();
    const nlohmann::json reference = read.value_or(nullptr);
    if (ours.has_value() != valid) std::abort();
    // Numbers compare by value: -0 is 0 here, of whichever kind.
    if (ours && *ours != reference) std::abort();
    return 0;
}
