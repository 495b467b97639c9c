/*
 * Checks how the bytes of a certificate file become DER: a file that starts with the PEM marker
 * has its first CERTIFICATE block decoded, and other content is passed on unchanged. Each table
 * row builds a whole file from the helpers and names either the expected bytes or the expected
 * error kind. The white-space test covers the predicate for the characters that may stand between
 * base64 digits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/commands/pem.hpp"
#include "util/base64.hpp"

namespace corvalen::gui {
namespace {

using tavrin::ErrorKind;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Not a parseable certificate: the tests compare bytes and never read the DER. Its 31 bytes leave
// one over after groups of three, so the base64 form ends in "==", which the padding case needs.
const std::string kDer = "\x30\x82\x01\x0a some certificate bytes \x01\x02\x03";

std::string block(std::string_view kind, std::string_view body) {
    return "-----BEGIN " + std::string(kind) + "-----\n" + std::string(body) + "\n-----END " + std::string(kind) +
           "-----\n";
}

// Puts a line break between pieces of 16 characters but none at the end, since the caller adds the
// one before the END line. The 44 characters of the fixture become lines of 16, 16 and 12.
std::string wrapped(std::string b64, std::string_view eol) {
    std::string out;
    for (std::size_t i = 0; i < b64.size(); i += 16) {
        if (i) out += eol;
        out += b64.substr(i, 16);
    }
    return out;
}

struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> der;  // expected DER, else the error
    ErrorKind error = ErrorKind::No;
};

TEST(CertificateFile, PemVariants) {
    const std::string b64 = tavrin::base64_encode(kDer);
    const std::string other = tavrin::base64_encode(std::string_view("another one"));
    std::string unpadded = b64;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // If the fixture's length became a multiple of three, the missing-padding case would hold
    // valid base64 and test nothing.
    ASSERT_NE(unpadded, b64) << "fixture must need padding";
    // These are the UTF-8 forms of U+00A0, U+3000 and U+0085, so skipping them takes decoded
    // characters and not single bytes.
    const std::string nbsp = "\xC2\xA0", ideographic_space = "\xE3\x80\x80", next_line = "\xC2\x85";

    const std::vector<Case> cases = {
        {"unix lines", block("CERTIFICATE", wrapped(b64, "\n")), kDer},
        {"windows lines",
         "-----BEGIN CERTIFICATE-----\r\n" + wrapped(b64, "\r\n") + "\r\n-----END CERTIFICATE-----\r\n", kDer},
        {"no line breaks", "-----BEGIN CERTIFICATE-----" + b64 + "-----END CERTIFICATE-----", kDer},
        {"unicode spaces",
         block("CERTIFICATE",
               b64.substr(0, 4) + nbsp + b64.substr(4, 4) + ideographic_space + next_line + "\t\v\f" + b64.substr(8)),
         kDer},
        {"two certificates", block("CERTIFICATE", b64) + block("CERTIFICATE", other), kDer},
        {"key block first", block("PRIVATE KEY", other) + "text between\n" + block("CERTIFICATE", b64), kDer},
        {"missing padding", block("CERTIFICATE", unpadded), std::nullopt, ErrorKind::Base64Decoding},
        {"header line inside", block("CERTIFICATE", "Proc-Type: 4,ENCRYPTED\n" + b64), std::nullopt,
         ErrorKind::Base64Decoding},
        {"non-space unicode in body", block("CERTIFICATE", b64 + "\xC3\xA9"), std::nullopt, ErrorKind::Base64Decoding},
        {"only other blocks", block("PUBLIC KEY", b64) + block("PRIVATE KEY", other), std::nullopt,
         ErrorKind::CertificateFormat},
        {"end before begin", "-----BEGIN X-----\n-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n" + b64 + "\n",
         std::nullopt, ErrorKind::CertificateFormat},
        {"begin without end", "-----BEGIN CERTIFICATE-----\n" + b64 + "\n", std::nullopt, ErrorKind::CertificateFormat},
        {"not utf-8", block("CERTIFICATE", b64) + "\xFF", std::nullopt, ErrorKind::CertificateFormat},
        // Anything that does not start with the exact marker goes to the DER reader unchanged.
        {"byte-order mark first", "\xEF\xBB\xBF" + block("CERTIFICATE", b64),
         "\xEF\xBB\xBF" + block("CERTIFICATE", b64)},
        {"blank line first", "\n" + block("CERTIFICATE", b64), "\n" + block("CERTIFICATE", b64)},
        {"empty file", "", std::string()},
        {"nine marker bytes", "-----BEGI", std::string("-----BEGI")},
        {"der", kDer, kDer},
    };
    for (const auto& c : cases) {
        const auto file = bytes_of(c.file);
        auto der = certificate_file_to_der(file);
        // Tests whether an expectation is present, not whether it is empty: the empty file expects
        // success with zero bytes.
        if (c.der) {
            ASSERT_TRUE(der) << c.name << ": " << tavrin::get_error_key(der.error());
            EXPECT_EQ(std::string(der->begin(), der->end()), *c.der) << c.name;
        } else {
            ASSERT_FALSE(der) << c.name;
            EXPECT_EQ(der.error().kind(), c.error) << c.name << ": " << tavrin::get_error_key(der.error());
        }
    }
}

TEST(CertificateFile, WhiteSpaceSet) {
    // Takes in both ends of ranges, such as 0x09 and 0x0D or 0x2000 and 0x200A, where an
    // off-by-one would show.
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                       0x205F, 0x3000})
        EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
    // Includes direct neighbours of those ranges, 0x08, 0x0E and 0x200B, and characters that are
    // invisible but not white space, such as 0xFEFF.
    for (char32_t c : {0x08, 0x0E, 0x1F, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF})
        EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace corvalen::gui
