/*
 * Checks how a request address becomes a response out of a table of brotli-packed files, and that
 * the table and context built into the program hold what the window needs. The resolver tests use
 * a small table packed at run time, and the later ones read the embedded table. A path goes
 * through a few fallback names and ends at the start page, so an unknown path still gets status
 * 200. The icon test also reads a PNG from the icon build directory, which must be filled
 * beforehand.
 */
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "gui/shell/app_context.hpp"
#include "gui/shell/web_assets.hpp"

namespace corvalen::gui {
namespace {

// size goes in as the capacity of out and comes back as the number of bytes written. The final
// resize depends on it: zeros left at the end would count as trailing data, which
// brotli_decompress is expected to refuse.
std::string brotli(const std::string& in) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                      reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A small table shaped like the real one, plus a nested index page.
class AssetFixture {
public:
    // All content is added before the first entry is made, because an entry keeps a raw pointer
    // into a string of packed_. A later add() could reallocate the vector and leave those pointers
    // dangling.
    AssetFixture() {
        add("/assets/index-AbC_1.css", "body{color:red}");
        add("/assets/index-XyZ-2.js", std::string(70000, 'x'));  // larger than its compressed form
        add("/docs/index.html", "<p>docs</p>");
        add("/about.html", "<p>about</p>");
        add("/index.html", "<!doctype html><title>start</title>");
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            entries_.push_back(
                {paths_[i], reinterpret_cast<const unsigned char*>(packed_[i].data()), packed_[i].size()});
        }
        table_.entries = entries_;
    }
    const WebAssetTable& table() const { return table_; }
    // Cuts the entry's packed size to 3 bytes, so its stream ends too early to decode. The edit is
    // made in entries_ but read through table(), which works only while table_.entries views that
    // vector instead of copying it.
    void break_entry(std::string_view path) {
        for (auto& e : entries_) {
            if (e.path == path) e.size = 3;
        }
    }

private:
    void add(std::string path, const std::string& content) {
        paths_.push_back(std::move(path));
        packed_.push_back(brotli(content));
    }
    std::vector<std::string> paths_;
    std::vector<std::string> packed_;
    std::vector<WebAsset> entries_;
    WebAssetTable table_;
};

constexpr std::string_view kOrigin = "corvalen://app";

TEST(WebAssetResolver, RequestsMapToFilesWithTheirTypes) {
    AssetFixture fx;
    struct Case {
        std::string url;
        std::string served;  // the content's distinctive text
        std::string type;
    };
    // Query and fragment are dropped and percent escapes decoded before the lookup:
    // index%2DAbC_1.css becomes index-AbC_1.css and is found. Body and type can come from
    // different places, as missing.css gets the start page's text but the type text/css. For
    // another origin the path does not decide the type either, so that .css address gets
    // text/html.
    const std::vector<Case> cases = {
        {"corvalen://app", "start", "text/html"},
        {"corvalen://app/", "start", "text/html"},
        {"corvalen://app/index.html", "start", "text/html"},
        {"corvalen://app/index.html?x=1#y", "start", "text/html"},
        {"corvalen://app/index.html#frag?no", "start", "text/html"},
        {"corvalen://app/index.html/", "start", "text/html"},
        {"corvalen://app/assets/index-AbC_1.css", "color:red", "text/css"},
        {"corvalen://app/assets/index-AbC_1.css?v=2", "color:red", "text/css"},
        {"corvalen://app/assets/index%2DAbC_1.css", "color:red", "text/css"},
        {"corvalen://app/assets/index-XyZ-2.js", "xxxxxxxx", "text/javascript"},
        // Fallbacks: name.html, name/index.html, then the start page.
        {"corvalen://app/about", "about", "text/html"},
        {"corvalen://app/docs", "docs", "text/html"},
        {"corvalen://app/docs/", "docs", "text/html"},
        {"corvalen://app/INDEX.HTML", "start", "text/html"},
        {"corvalen://app/nothing", "start", "text/html"},
        {"corvalen://app/assets/", "start", "text/html"},
        // A path that names no file keeps its own extension's type.
        {"corvalen://app/missing.css", "start", "text/css"},
        // Another origin, or an encoded slash that makes no known key.
        {"https://evil.example/assets/index-AbC_1.css", "start", "text/html"},
        {"corvalen://app/%2Fassets%2Findex-AbC_1.css", "start", "text/css"},
        {"corvalen://app/%ZZ", "start", "text/html"},
        {"corvalen://app/%C3%28", "start", "text/html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const AssetResponse r = resolve_asset_request(fx.table(), kOrigin, c.url);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(r.body.find(c.served), std::string::npos) << r.body.substr(0, 40);
        EXPECT_EQ(r.header("Content-Type"), c.type);
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), std::string(kOrigin));
        EXPECT_FALSE(r.header("Content-Security-Policy").has_value());
    }
}

// Compares the whole body, where the test above only looks for a fragment. The decoder has to
// produce far more bytes than it is given.
TEST(WebAssetResolver, ServedBytesEqualTheOriginalContent) {
    AssetFixture fx;
    const AssetResponse r = resolve_asset_request(fx.table(), kOrigin, "corvalen://app/assets/index-XyZ-2.js");
    EXPECT_EQ(r.body, std::string(70000, 'x'));
}

TEST(WebAssetResolver, UndecodableContentCountsAsAbsent) {
    AssetFixture fx;
    // For /about the candidates are /about.html, /about/index.html and /index.html. The first is
    // broken here and the second does not exist.
    fx.break_entry("/about.html");
    // about.html fails, so the start page is next in line.
    EXPECT_NE(resolve_asset_request(fx.table(), kOrigin, "corvalen://app/about").body.find("start"), std::string::npos);

    // With the start page broken too, no fallback is left, and the answer is a 500 with a readable
    // message that still carries the origin header.
    fx.break_entry("/index.html");
    const AssetResponse r = resolve_asset_request(fx.table(), kOrigin, "corvalen://app/");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), std::string(kOrigin));
    EXPECT_FALSE(r.body.empty());
}

TEST(WebAssetResolver, BrotliRejectsTruncatedAndTrailingData) {
    const std::string packed = brotli("hello, brotli");
    const auto* p = reinterpret_cast<const unsigned char*>(packed.data());
    EXPECT_EQ(brotli_decompress(p, packed.size()), "hello, brotli");
    // The stream must end exactly at the given length. A decoder that stopped at the stream's end
    // without looking for leftover input would pass this check but fail the next one.
    EXPECT_FALSE(brotli_decompress(p, packed.size() - 1).has_value());
    const std::string trailing = packed + "junk";
    EXPECT_FALSE(
        brotli_decompress(reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()).has_value());
    EXPECT_FALSE(brotli_decompress(reinterpret_cast<const unsigned char*>("\xff\xff\xff"), 3).has_value());
}

// Builds the quoted hash source of a content security policy. EVP_EncodeBlock writes 44 characters
// for the 32-byte digest plus a terminating zero, which n does not count, so the zero stays out of
// the string.
std::string sha256_policy(const std::string& content) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// The table built from the real page: a start page that loads one module
// script and one style sheet, both present, and the script's hash.
TEST(EmbeddedAssets, HoldTheBuiltStartPageAndItsTwoFiles) {
    const WebAssetTable& table = embedded_assets();
    ASSERT_EQ(table.entries.size(), 3u);
    for (std::size_t i = 1; i < table.entries.size(); ++i) {
        EXPECT_LT(table.entries[i - 1].path, table.entries[i].path);
    }
    const auto index = table.get("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(index->find("<meta charset=\"UTF-8\""), std::string::npos);
    EXPECT_NE(index->find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
    EXPECT_NE(index->find("<title>Corvalen Dovez</title>"), std::string::npos);
    EXPECT_NE(index->find("<div id=\"app\"></div>"), std::string::npos);

    // Both matches keep iterators into *index, so index has to outlive them. Group 1 is the path
    // with its leading slash, usable as a table key and, appended to kOrigin, as a full address.
    std::smatch js, css;
    ASSERT_TRUE(std::regex_search(
        *index, js, std::regex(R"(<script type="module" crossorigin src="(/assets/index-[^"]+\.js)\">)")));
    ASSERT_TRUE(std::regex_search(
        *index, css, std::regex(R"(<link rel="stylesheet" crossorigin href="(/assets/index-[^"]+\.css)\">)")));
    const auto script = table.get(js[1].str());
    ASSERT_TRUE(script.has_value());
    EXPECT_TRUE(table.get(css[1].str()).has_value());

    const AssetResponse r = resolve_asset_request(table, kOrigin, std::string(kOrigin) + js[1].str());
    EXPECT_EQ(r.header("Content-Type"), "text/javascript");
    EXPECT_EQ(r.body, *script);

    ASSERT_EQ(table.script_hashes.size(), 1u);
    // The opening quote and sha256- take 8 characters, the base64 digest 44 and the closing quote
    // 1.
    EXPECT_EQ(table.script_hashes[0].size(), 53u);
    EXPECT_EQ(std::string(table.script_hashes[0]), sha256_policy(*script));
    EXPECT_EQ(table.csp_hashes("/index.html"), std::vector<std::string>{std::string(table.script_hashes[0])});
}

TEST(AppContext, HoldsTheProductAndItsOneWindow) {
    const AppContext ctx = generated_context();
    EXPECT_EQ(ctx.package_info.name, "Corvalen Dovez");
    EXPECT_EQ(ctx.package_info.version, "4.0.0");
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const WindowSettings& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Corvalen Dovez");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 750);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.devtools);
    EXPECT_TRUE(std::regex_match(ctx.config.identifier, std::regex(R"([a-z0-9]+(\.[a-z0-9]+)+)")));
    EXPECT_EQ(ctx.default_window_icon.width, 32);
    EXPECT_EQ(ctx.default_window_icon.height, 32);
    EXPECT_EQ(ctx.default_window_icon.size, 4096u);
    // Compared by address: the context must refer to the shared table and grant, not to copies.
    EXPECT_EQ(ctx.assets, &embedded_assets());
    EXPECT_EQ(ctx.grant, &default_grant());
}

// The window shows the very pixels of the installed 32 px icon, and both are
// the drawing of data/icons: a rounded square in the product colour with a
// light keyhole, transparent at the corners.
TEST(AppContext, WindowIconIsTheInstalledThirtyTwoPixelIcon) {
    const AppContext ctx = generated_context();
    EXPECT_EQ(ctx.config.identifier, CORVALEN_APP_ID);
    const std::string png = std::string(CORVALEN_ICON_BUILD_DIR) + "/hicolor/32x32/apps/" + CORVALEN_APP_ID + ".png";
    GError* error = nullptr;
    // Returns an owned reference, released after the row comparison, or null with error set.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << png << ": " << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 32);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 4);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const WindowIcon& icon = ctx.default_window_icon;
    ASSERT_EQ(icon.size, 4096u);
    // Compared row by row because pixbuf rows may be padded, so stride can exceed the 128 bytes of
    // an icon row. Row 2 starts at byte 256 in the icon but at 2 * stride in the pixbuf.
    for (int y = 0; y < 32; ++y) {
        EXPECT_EQ(std::memcmp(icon.rgba + y * 32 * 4, pixels + y * stride, 32 * 4), 0) << "row " << y;
    }
    g_object_unref(pixbuf);

    // Reads the icon, since the pixbuf is already released. pixel(6, 16) starts at byte (16 * 32 +
    // 6) * 4 = 2072.
    auto pixel = [&](int x, int y) {
        const std::uint8_t* p = icon.rgba + (y * 32 + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_EQ(pixel(31, 31)[3], 0);
    EXPECT_EQ(pixel(6, 16), (std::vector<int>{0x1f, 0x4e, 0x8c, 255}));   // body
    EXPECT_EQ(pixel(16, 12), (std::vector<int>{0xf5, 0xf7, 0xfa, 255}));  // keyhole head
    EXPECT_EQ(pixel(16, 20), (std::vector<int>{0xf5, 0xf7, 0xfa, 255}));  // keyhole stem
}

}  // namespace
}  // namespace corvalen::gui
