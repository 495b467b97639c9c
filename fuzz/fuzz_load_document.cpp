// load_document and find_header_end on arbitrary file contents: never crash,
// agree with the in-memory scan, and fail only in the documented ways.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "format/tavrin_doc.hpp"
#include "fuzz_input_file.hpp"
#include "util/utf8.hpp"

namespace {

// Set once at start-up; each run then overwrites this one file.
std::string g_path;

void remove_file() { ::unlink(g_path.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz_load_document_XXXXXX").string();
    // mkstemp writes the final name into tmpl itself, so the path is copied afterwards.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    ::close(fd);
    g_path = tmpl;
    // Registered after g_path was constructed, so the handler runs before that string is
    // destroyed.
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    write_fuzz_input(g_path.c_str(), data, size);

    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The outer result says whether the file could be read, the inner one whether a header end was
    // found. A read failure aborts too.
    auto end = tavrin::find_header_end(std::filesystem::path(g_path));
    if (!end || *end != tavrin::find_header_end_in(bytes)) std::abort();

    auto doc = tavrin::load_document(g_path);
    // The end is a byte count, so the header is the first **end bytes.
    if (*end) {
        // Header path: the same as parsing the header bytes.
        auto direct = tavrin::parse_document(bytes.substr(0, static_cast<std::size_t>(**end)));
        if (doc.has_value() != direct.has_value()) std::abort();
        if (doc && !(*doc == *direct)) std::abort();
        // Once a header is found, JSON decoding is the one error kind accepted.
        if (!doc && doc.error().kind() != tavrin::ErrorKind::JSONDecoding) std::abort();
    } else if (!tavrin::is_valid_utf8(bytes)) {
        if (doc || doc.error() != tavrin::TavrinError::io("stream did not contain valid UTF-8")) std::abort();
    } else {
        // With no header end, the whole file is the document.
        auto direct = tavrin::parse_document(bytes);
        if (doc.has_value() != direct.has_value()) std::abort();
        if (doc && !(*doc == *direct)) std::abort();
    }
    return 0;
}
