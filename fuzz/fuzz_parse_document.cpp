// parse_document on arbitrary bytes: never crashes, and whatever it accepts is
// written and read back to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/tavrin_doc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto doc = tavrin::parse_document(input);

    // The in-memory scan never reports an end outside the input or the window.
    if (auto end = tavrin::find_header_end_in(input)) {
        if (*end == 0 || *end > size || *end > tavrin::HEADER_SCAN_LIMIT || input[*end - 1] != '}') std::abort();
    }
    if (!doc) {
        if (doc.error().kind() != tavrin::ErrorKind::JSONDecoding) std::abort();
        return 0;
    }

    // The writer always writes `streamingMode`; everything else must survive.
    tavrin::TavrinDoc expected = *doc;
    expected.streamingMode = doc->streamingMode.value_or(false);
    auto text = tavrin::render_document(*doc);
    if (!text) {
        // Only a chunked header beyond the scan window may be refused.
        if (text.error().kind() != tavrin::ErrorKind::FileSizeTooBig) std::abort();
        return 0;
    }
    auto again = tavrin::parse_document(*text);
    if (!again || !(*again == expected)) std::abort();
    if (tavrin::find_header_end_in(*text) != text->size()) std::abort();
    return 0;
}
