/*
 * Answers the web view's requests from a table of Brotli-compressed files held in memory. A URL is
 * cut down to a path, percent-decoded, repaired to valid UTF-8 and then looked up under up to four
 * keys, ending with the start page. The first key that yields content is decompressed into the
 * response body, and the content type comes from the file extension. Nothing is cached, so each
 * request decompresses its file again.
 */
#include "gui/shell/web_assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <memory>

#include "util/utf8.hpp"

namespace corvalen::gui {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode_bytes(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Both digits must be present and valid, otherwise the percent sign is copied as it
        // stands. "%2F" gives 2 * 16 + 15 = 47, a slash, while "%4" at the end stays two
        // characters. The output is not decoded again, so "%2541" becomes "%41".
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// Replaces each maximal ill-formed subpart with U+FFFD.
std::string utf8_lossy(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t n = tavrin::utf8_sequence_length(in.substr(i));
        if (n > 0) {
            out.append(in.substr(i, n));
            i += n;
            continue;
        }
        out.append("\xef\xbf\xbd");
        // Skip the lead byte and the continuation bytes that were still valid for it.
        const unsigned char c = static_cast<unsigned char>(in[i]);
        ++i;
        // The number of continuation bytes the lead byte calls for. A byte that cannot lead a
        // sequence gets 0 and is replaced alone.
        const std::size_t expect = c >= 0xf0 && c <= 0xf4   ? 3
                                   : c >= 0xe0 && c <= 0xef ? 2
                                   : c >= 0xc2 && c <= 0xdf ? 1
                                                            : 0;
        // For E2 82 41 the lead expects two bytes, 82 is accepted and 41 stops the loop, so the
        // result is one U+FFFD followed by "A".
        for (std::size_t k = 0; k < expect && i < in.size(); ++k) {
            const unsigned char d = static_cast<unsigned char>(in[i]);
            const bool first = k == 0;
            unsigned char lo = 0x80, hi = 0xbf;
            // Four lead bytes narrow the range of the second byte: E0 and F0 to rule out overlong
            // forms, ED to rule out surrogates, F4 to stay at or below U+10FFFF.
            if (first && c == 0xe0) lo = 0xa0;
            if (first && c == 0xed) hi = 0x9f;
            if (first && c == 0xf0) lo = 0x90;
            if (first && c == 0xf4) hi = 0x8f;
            if (d < lo || d > hi) break;
            ++i;
        }
    }
    return out;
}

// The dot is kept and only the part after the last slash counts: "/app.min.js" gives ".js" and
// "/v1.2/page" gives nothing.
std::string_view extension_of(std::string_view name) {
    const auto slash = name.rfind('/');
    const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = base.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

std::string_view type_for_extension(std::string_view ext) {
    struct Type {
        std::string_view ext, type;
    };
    static constexpr std::array<Type, 11> kTypes{{{".css", "text/css"},
                                                  {".js", "text/javascript"},
                                                  {".html", "text/html"},
                                                  {".json", "application/json"},
                                                  {".svg", "image/svg+xml"},
                                                  {".png", "image/png"},
                                                  {".ico", "image/x-icon"},
                                                  {".woff2", "font/woff2"},
                                                  {".woff", "font/woff"},
                                                  {".wasm", "application/wasm"},
                                                  {".txt", "text/plain"}}};
    // The comparison is case-sensitive, so ".PNG" finds no type and the caller has to supply one.
    for (const auto& t : kTypes) {
        if (t.ext == ext) return t.type;
    }
    return {};
}

}  // namespace

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    // The floor of 64 keeps the buffer from being empty, since doubling a size of 0 would never
    // make room.
    std::string out(std::max<std::size_t>(size, 64), '\0');
    std::size_t produced = 0;
    std::size_t avail_in = size;
    const std::uint8_t* next_in = data;
    for (;;) {
        std::size_t avail_out = out.size() - produced;
        // Computed anew on every turn because the resize below may move the buffer.
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
        const auto result =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder lowers avail_out by what it wrote, so the difference is the total output so
        // far.
        produced = out.size() - avail_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (avail_in != 0) return std::nullopt;  // trailing bytes after the stream
            out.resize(produced);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        return std::nullopt;  // corrupt, or the input ended mid-stream
    }
}

// An unknown path and an entry that fails to decompress both give nullopt, so
// resolve_asset_request moves on to its next key in either case.
std::optional<std::string> WebAssetTable::get(std::string_view path) const {
    for (const auto& e : entries) {
        if (e.path == path) return brotli_decompress(e.data, e.size);
    }
    return std::nullopt;
}

std::vector<std::string> WebAssetTable::csp_hashes(std::string_view) const {
    return {script_hashes.begin(), script_hashes.end()};
}

// Names are compared exactly, including case, and the first match wins.
std::optional<std::string> AssetResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k == name) return v;
    }
    return std::nullopt;
}

AssetResponse resolve_asset_request(const WebAssetTable& table, std::string_view origin, std::string_view url) {
    // Query and fragment go before decoding, so an encoded "%3F" remains part of the file name.
    if (auto cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
    // A URL that does not begin with the origin leaves an empty path and ends up at the start
    // page.
    std::string_view path = url.starts_with(origin) ? url.substr(origin.size()) : std::string_view();
    // Removes one slash only: "/docs/" becomes "/docs", and "/" becomes empty and so "index.html".
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string name = utf8_lossy(percent_decode_bytes(path));
    if (name.empty()) {
        name = "index.html";
    } else if (name.front() == '/') {
        name.erase(0, 1);
    }

    std::string served_key = "/" + name;
    std::optional<std::string> content = table.get(served_key);
    // A request for "/docs" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html" in
    // that order. served_key keeps the key tried last, which is the one that answered when content
    // is set.
    for (const std::string& fallback : {"/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
        if (content) break;
        served_key = fallback;
        content = table.get(served_key);
    }

    AssetResponse response;
    // Reached only when the start page itself could not be read either.
    if (!content) {
        response.status = 500;
        response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(origin)}};
        response.body = "the start page of the application could not be read from the executable";
        return response;
    }
    // The requested name decides first. "/docs" has no extension, so its type comes from the key
    // that answered, such as "/docs.html".
    std::string_view type = type_for_extension(extension_of(name));
    if (type.empty()) type = type_for_extension(extension_of(served_key));
    if (type.empty()) type = "application/octet-stream";
    response.headers = {{"Access-Control-Allow-Origin", std::string(origin)}, {"Content-Type", std::string(type)}};
    response.body = std::move(*content);
    return response;
}

}  // namespace corvalen::gui
