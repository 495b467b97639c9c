#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

std::optional<std::string> decode(std::string_view text) {
    auto r = base64_decode(text);
    if (!r) return std::nullopt;
    return std::string(r->begin(), r->end());
}

std::optional<std::string> decode_url(std::string_view text) {
    auto r = base64url_decode(text);
    if (!r) return std::nullopt;
    return std::string(r->begin(), r->end());
}

}  // namespace

TEST(Base64, KnownVectors) {
    // RFC 4648, section 10.
    struct Case {
        const char* plain;
        const char* encoded;
    };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"}}) {
        EXPECT_EQ(base64_encode(std::string_view(c.plain)), c.encoded);
        EXPECT_EQ(decode(c.encoded), c.plain);
    }
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    std::string enc = base64_encode(all);
    EXPECT_EQ(enc.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(enc.substr(enc.size() - 8), "/P3+/w==");
    EXPECT_EQ(base64_decode(enc), all);
    // The sizes of the format: 12-byte nonce, 16-byte salt or tag.
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(12)).size(), 16u);
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>(16)).size(), 24u);
}

TEST(Base64, StrictDecodingRejects) {
    for (const char* text : {
             "Zg",        // padding missing
             "Zg=",       // padding short
             "Zm8",       // padding missing
             "Zg===",     // too much padding
             "Z===",      // three pad characters
             "====",      // padding only
             "=",         // padding only
             "Zh==",      // unused bits set (canonical is Zg==)
             "Zm9=",      // unused bits set (canonical is Zm8=)
             "Zg==Zg==",  // padding in the middle
             "Zm=v",      // padding in the middle
             "Z",         // a lone character
             "Zm9vY",     // 5 characters
             "Zm9v\n",    // whitespace
             " Zm9v",     // whitespace
             "Zm 9v",     // whitespace
             "Zm9v-_==",  // URL alphabet
             "Zm9v*A==",  // outside every alphabet
             "Zm9v\xC3\xA9",
         }) {
        EXPECT_EQ(base64_decode(text), std::nullopt) << text;
    }
    EXPECT_EQ(base64_decode(std::string("Zm9v\0AAA", 8)), std::nullopt);
}

TEST(Base64, UrlVariantForJwtSegments) {
    EXPECT_EQ(decode_url("eyJzdWIiOiIxIn0"), "{\"sub\":\"1\"}");
    EXPECT_EQ(decode_url("-_8"), "\xfb\xff");
    EXPECT_EQ(decode_url("Zg"), "f");
    EXPECT_EQ(decode_url("Zg=="), "f");  // canonical padding is tolerated
    for (const char* text : {"Zg=", "Z", "+/8", "Zh", "Zg==="}) EXPECT_EQ(decode_url(text), std::nullopt) << text;
}
