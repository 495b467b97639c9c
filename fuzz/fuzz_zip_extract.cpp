// The zip container on arbitrary bytes: extraction never crashes, never
// writes outside its fresh folder, never leaves anything behind, and keeps
// to the entry cap; the Deflate64 inflater on the same bytes stays within
// its window and never reads past the input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_input_file.hpp"
#include "zip/deflate64.hpp"
#include "zip/zip_container.hpp"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

void remove_root() {
    std::error_code ec;
    fs::remove_all(g_root, ec);
}

bool folder_empty(const fs::path& p) {
    std::error_code ec;
    return fs::is_empty(p, ec) && !ec;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (fs::temp_directory_path() / "fuzz_zip_extract_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    g_root = tmpl;
    fs::create_directory(g_root / "extract");
    std::atexit(remove_root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path input = g_root / "input.zip";
    write_fuzz_input(input.c_str(), data, size);

    const fs::path base = g_root / "extract";
    {
        auto extracted = corvalen::extract_cry_from_zip(input, base);
        if (extracted) {
            std::error_code ec;
            auto rel = extracted->path().lexically_relative(base);
            if (rel.empty() || *rel.begin() == "..") std::abort();
            if (!fs::is_regular_file(extracted->path(), ec)) std::abort();
            if (fs::file_size(extracted->path(), ec) > corvalen::MAX_CRY_ENTRY_SIZE) std::abort();
        }
        if (!extracted && !folder_empty(base)) std::abort();
    }
    if (!folder_empty(base)) std::abort();

    // The same bytes as a bare Deflate64 stream.
    std::size_t pos = 0;
    std::uint64_t out = 0;
    corvalen::zip::ByteSource source = [&](std::span<std::uint8_t> buf) -> std::ptrdiff_t {
        std::size_t n = std::min(buf.size(), size - pos);
        std::copy_n(data + pos, n, buf.data());
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
    };
    corvalen::zip::ByteSink sink = [&](std::span<const std::uint8_t> bytes) {
        if (bytes.size() > 65536) std::abort();  // never more than one window at a time
        out += bytes.size();
        return out < (std::uint64_t{1} << 20);
    };
    (void)corvalen::zip::inflate64(source, sink);
    if (pos > size) std::abort();
    return 0;
}
