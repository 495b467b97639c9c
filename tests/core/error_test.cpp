/*
 * Pins the three texts derived from an error: its stable key, its readable message and its debug
 * form. One test walks the whole range of kinds, while the others compare exact strings for chosen
 * kinds and for errors that carry text. The last test covers errors converted from an OS code and
 * from a JSON failure.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

using namespace tavrin;

TEST(TavrinError, KeysAreUniqueAndPrefixed) {
    std::set<std::string> keys;
    // Casting each index to a kind relies on the enumerators running from 0 to kErrorKindCount - 1
    // without gaps.
    for (std::size_t i = 0; i < kErrorKindCount; ++i) {
        std::string key = get_error_key(TavrinError(static_cast<ErrorKind>(i)));
        // Searching backwards from position 0 can match only at the start, so 0 means the key has
        // the prefix.
        EXPECT_EQ(key.rfind("TAVRIN_ERROR_", 0), 0u) << key;
        EXPECT_TRUE(keys.insert(key).second) << key;
    }
    EXPECT_EQ(keys.size(), kErrorKindCount);
}

TEST(TavrinError, IrregularKeys) {
    struct Case {
        ErrorKind kind;
        const char* key;
        const char* name;
    };
    // These keys cannot be derived mechanically from the names: ApiNetworkError drops its Error
    // suffix, and RecipientCertificateNotFound becomes NO_RECIPIENT_CERTIFICATE.
    for (const Case& c : {
             Case{ErrorKind::No, "TAVRIN_ERROR_NO", "No"},
             Case{ErrorKind::RecipientCertificateNotFound, "TAVRIN_ERROR_NO_RECIPIENT_CERTIFICATE",
                  "RecipientCertificateNotFound"},
             Case{ErrorKind::ApiNetworkError, "TAVRIN_ERROR_API_NETWORK", "ApiNetworkError"},
             Case{ErrorKind::CertificateX509ParseError, "TAVRIN_ERROR_CERTIFICATE_X509_PARSE",
                  "CertificateX509ParseError"},
             Case{ErrorKind::InvalidURL, "TAVRIN_ERROR_INVALID_URL", "InvalidURL"},
             Case{ErrorKind::JSONDecoding, "TAVRIN_ERROR_JSON_DECODING", "JSONDecoding"},
         }) {
        EXPECT_STREQ(get_error_key(c.kind), c.key);
        EXPECT_EQ(format_error_debug(c.kind), c.name);
    }
}

TEST(TavrinError, TextCarryingForms) {
    auto empty = TavrinError::io("");
    EXPECT_EQ(format_error_message(empty), "I/O error: ");
    EXPECT_STREQ(get_error_key(empty), "TAVRIN_ERROR_IO");
    EXPECT_EQ(format_error_debug(empty), "Io(\"\")");

    // The message keeps the text raw, but the debug form escapes it: the newline byte becomes a
    // backslash and an n.
    auto quoted = TavrinError::io("a\"b\\c\nd");
    EXPECT_EQ(format_error_message(quoted), "I/O error: a\"b\\c\nd");
    EXPECT_EQ(format_error_debug(quoted), "Io(\"a\\\"b\\\\c\\nd\")");

    auto nil = TavrinError::unexpected_nil("salt");
    EXPECT_EQ(format_error_message(nil), "Unexpected nil value: salt");
    EXPECT_STREQ(get_error_key(nil), "TAVRIN_ERROR_UNEXPECTED_NIL_VALUE");
    EXPECT_EQ(format_error_debug(nil), "UnexpectedNilValue(\"salt\")");

    EXPECT_EQ(format_error_message(ErrorKind::KeyDerivation), "Key derivation failed");
}

TEST(TavrinError, OsErrorsCarryTheCode) {
    auto e = convert_io_error(ENOENT);
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    // ENOENT is 2 on Linux, hence the number after the system's text.
    EXPECT_EQ(format_error_message(e), "I/O error: No such file or directory (os error 2)");
    EXPECT_EQ(convert_json_error(), TavrinError(ErrorKind::JSONDecoding));
}
