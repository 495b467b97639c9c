#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvalen::gui {

// One embedded web file: its absolute path and its Brotli-compressed bytes.
struct WebAsset {
    std::string_view path;
    const unsigned char* data;
    std::size_t size;
};

// The page's files compiled into the executable.
struct WebAssetTable {
    std::span<const WebAsset> entries;
    // Policy-form hashes of the page's script ("'sha256-...'"); carried, never applied.
    std::span<const std::string_view> script_hashes;

    // The decompressed content of the entry with exactly this path.
    std::optional<std::string> get(std::string_view path) const;
    // Global hashes followed by the page's own (there are none).
    std::vector<std::string> csp_hashes(std::string_view page) const;
};

struct AssetResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

// Decompresses a Brotli stream; nothing when it is not a complete, valid one.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

// Turns a request of the web view into a response from the table. Every path
// that names no file gets the start page.
AssetResponse resolve_asset_request(const WebAssetTable& table, std::string_view origin, std::string_view url);

// The table generated from the built page.
const WebAssetTable& embedded_assets();

}  // namespace corvalen::gui
