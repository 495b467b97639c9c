/*
 * Checks how X.509 certificates in DER form are turned into the details shown to a user, and which
 * of them are accepted for receiving documents. Most tests are tables that name a certificate from
 * the shared fixtures and the result expected for it. The reading functions come in two kinds:
 * read_certificate_detail returns nothing for bytes it can't use, while build_certificate_detail
 * still returns a detail with blank fields and an id. Separate checks cover key usage and expiry,
 * and check_can_receive reports a specific error for each reason to refuse. Name decoding is also
 * tested on raw string contents, without a certificate around them.
 */
#include <regex>

#include "cert_test_fixtures.hpp"
#include "certs/certificate_detail.hpp"
#include "certs/name_text.hpp"

using namespace tavrin;
using namespace cert_test;

namespace {

// Bytes that don't parse as a certificate, shared by the tests of the failure paths.
const Bytes kGarbage = {0x30, 0x03, 0x02, 0x01, 0x05, 0xde, 0xad};

// Each byte gives two digits, so leading zeros within a byte stay: 0a1b, not a1b. Zero is one
// byte, "00", and not an empty string, which would look like an unreadable certificate. The
// longest case has 20 bytes, the most that RFC 5280 allows.
TEST(CertDetail, SerialNumbersAreMinimalLowercaseHex) {
    struct Case {
        const char* cert;
        const char* serial;
    } cases[] = {
        {"serial_0", "00"},
        {"serial_1", "01"},
        {"serial_a1b2", "a1b2"},
        {"serial_neg", "ff01"},  // -255 in two's complement
        {"serial_20", "7f0102030405060708090a0b0c0d0e0f10111213"},
        {"rsa_ku", "0a1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        EXPECT_EQ(build_certificate_detail(fx().der(c.cert)).serialNumber, c.serial);
        // The serial can also be read without building a detail, and both ways must give the same
        // text.
        EXPECT_EQ(certificate_serial_hex(fx().der(c.cert)), c.serial);
    }
}

TEST(CertDetail, NamesAndEmail) {
    struct Case {
        const char* cert;
        // The rows fill the fields by position, so a field added or moved in CertificateDetail
        // shifts their meaning. An absent address is nullopt, while absent names are empty
        // strings.
        CertificateDetail expected;  // id and storage not compared
    } cases[] = {
        // The first rfc822Name of the SAN, after a DNS name.
        {"rsa_ku", {"Alice", "Martin", "0a1b", "Alice Martin", "alice@example.org", "", "", "Alice Martin"}},
        {"two_cn", {"", "", "0d01", "Second CN", std::nullopt, "", "", "Second CN"}},
        // Every string type a directory name may use reads as text.
        {"bmp_cn", {"", "", "0d02", "Bmp Name", std::nullopt, "", "", "Bmp Name"}},
        {"bmp_cn_accents",
         {"", "", "0d06", "\xc5\x81ukasz \xc5\xbb\xc3\xb3\xc5\x82w", std::nullopt, "", "",
          "\xc5\x81ukasz \xc5\xbb\xc3\xb3\xc5\x82w"}},
        {"t61_cn", {"", "", "0d04", "Zo\xc3\xab Lef\xc3\xa8vre", std::nullopt, "", "", "Zo\xc3\xab Lef\xc3\xa8vre"}},
        {"universal_cn",
         {"", "", "0d05", "Clef \xf0\x9d\x84\x9e Zo\xc3\xab", std::nullopt, "", "",
          "Clef \xf0\x9d\x84\x9e Zo\xc3\xab"}},
        {"ia5_cn", {"", "", "0d07", "Ia5 Name", std::nullopt, "", "", "Ia5 Name"}},
        // The address in the subject is not a common name.
        {"mailbox", {"", "", "0d10", "", "bob@example.org", "", "", ""}},
        {"dns_only", {"", "", "0d03", "Dns Only", std::nullopt, "", "", "Dns Only"}},
        {"leaf", {"", "", "0f01", "Chain Leaf", std::nullopt, "Alpha Trust", "FR", "Alpha Root"}},
        {"same_b", {"", "", "7777", "Same Serial", std::nullopt, "Beta Trust", "DE", "Beta Root"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.cert);
        CertificateDetail d = build_certificate_detail(fx().der(c.cert));
        // Bytes alone don't say where a certificate is kept, so the storage is unknown at this
        // point.
        EXPECT_EQ(d.storage, StorageType::unknown());
        // The id is new on each build, and storage was checked above. Evening out both lets one
        // comparison cover all the fields read from the certificate.
        d.id.clear();
        d.storage = c.expected.storage;
        EXPECT_EQ(d, c.expected);
    }
}

TEST(CertDetail, NameValuesDecodedByType) {
    using cert::InvalidText;
    using cert::NotText;
    // Three outcomes are kept apart: text as UTF-8, InvalidText for a string type with bad
    // contents, and NotText for a type that holds no text. An embedded NUL is invalid in each
    // string type tested with one, while empty contents are valid and give an empty string. For
    // the surrogate pair, d834 dd1e becomes 0x10000 + (0x34 << 10) + 0x11e = U+1D11E, the same
    // character that the UniversalString row spells directly.
    struct Case {
        const char* what;
        int type;
        Bytes content;
        cert::NameText expected;
    } cases[] = {
        {"UTF8String", V_ASN1_UTF8STRING, {'Z', 'o', 0xc3, 0xab}, std::string("Zo\xc3\xab")},
        {"UTF8String, ill-formed", V_ASN1_UTF8STRING, {'Z', 0xc3}, InvalidText{}},
        {"PrintableString", V_ASN1_PRINTABLESTRING, {'A', ' ', 'b'}, std::string("A b")},
        {"IA5String with a NUL", V_ASN1_IA5STRING, {'a', 0, 'b'}, InvalidText{}},
        {"BMPString", V_ASN1_BMPSTRING, {0x01, 0x41, 0x00, 'u'}, std::string("\xc5\x81u")},
        {"BMPString, surrogate pair", V_ASN1_BMPSTRING, {0xd8, 0x34, 0xdd, 0x1e}, std::string("\xf0\x9d\x84\x9e")},
        {"BMPString, lone high surrogate", V_ASN1_BMPSTRING, {0xd8, 0x34, 0x00, 'a'}, InvalidText{}},
        {"BMPString, high surrogate last", V_ASN1_BMPSTRING, {0x00, 'a', 0xd8, 0x34}, InvalidText{}},
        {"BMPString, lone low surrogate", V_ASN1_BMPSTRING, {0xdd, 0x1e}, InvalidText{}},
        {"BMPString, odd length", V_ASN1_BMPSTRING, {0x00, 'a', 0x00}, InvalidText{}},
        {"BMPString, NUL", V_ASN1_BMPSTRING, {0x00, 0x00}, InvalidText{}},
        {"UniversalString", V_ASN1_UNIVERSALSTRING, {0x00, 0x01, 0xd1, 0x1e}, std::string("\xf0\x9d\x84\x9e")},
        {"UniversalString, U+10FFFF",
         V_ASN1_UNIVERSALSTRING,
         {0x00, 0x10, 0xff, 0xff},
         std::string("\xf4\x8f\xbf\xbf")},
        {"UniversalString, past U+10FFFF", V_ASN1_UNIVERSALSTRING, {0x00, 0x11, 0x00, 0x00}, InvalidText{}},
        {"UniversalString, a surrogate", V_ASN1_UNIVERSALSTRING, {0x00, 0x00, 0xd8, 0x00}, InvalidText{}},
        {"UniversalString, length not a multiple of 4", V_ASN1_UNIVERSALSTRING, {0x00, 0x00, 0x41}, InvalidText{}},
        {"T61String as Latin-1", V_ASN1_T61STRING, {'Z', 'o', 0xeb, 0xa0}, std::string("Zo\xc3\xab\xc2\xa0")},
        {"T61String, NUL", V_ASN1_T61STRING, {'a', 0}, InvalidText{}},
        {"empty BMPString", V_ASN1_BMPSTRING, {}, std::string()},
        {"OCTET STRING", V_ASN1_OCTET_STRING, {'a'}, NotText{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = cert::decode_name_text(c.type, c.content);
        // The kind of result is compared first and ends the test if it differs, since std::get
        // below would throw on another alternative. The two failure kinds carry no value to
        // compare.
        ASSERT_EQ(got.index(), c.expected.index());
        if (const auto* text = std::get_if<std::string>(&got)) {
            EXPECT_EQ(*text, std::get<std::string>(c.expected));
        }
    }
}

// A name that is no text makes the certificate as good as unparsable.
TEST(CertDetail, NamesThatAreNoTextRefuseTheCertificate) {
    for (const char* cert : {"utf8_nul_bad", "bmp_surrogate_bad", "universal_range_bad"}) {
        SCOPED_TRACE(cert);
        EXPECT_FALSE(read_certificate_detail(fx().der(cert)));
        // The same certificate, read by the function that can't refuse: it leaves all fields blank
        // instead of keeping those that were readable, so the serial number is empty too.
        CertificateDetail d = build_certificate_detail(fx().der(cert));
        EXPECT_TRUE(d.serialNumber.empty() && d.commonName.empty());
    }
    EXPECT_FALSE(read_certificate_detail(kGarbage));
    EXPECT_EQ(read_certificate_detail(fx().der("t61_cn"))->commonName, "Zo\xc3\xab Lef\xc3\xa8vre");
}

TEST(CertDetail, WhatCanReceiveDocuments) {
    struct Case {
        const char* what;
        Bytes der;
        // No value means the certificate is accepted.
        std::optional<ErrorKind> error;
    } cases[] = {
        {"key encipherment", fx().der("keyenc"), std::nullopt},
        {"no key usage", fx().der("rsa_noku"), std::nullopt},
        {"key agreement", fx().der("ec"), std::nullopt},
        {"RSA-PSS key", fx().der("pss_params"), std::nullopt},
        {"signing only", fx().der("digsig"), ErrorKind::CertificateCheckingUsage},
        {"signing and non-repudiation", fx().der("signer"), ErrorKind::CertificateCheckingUsage},
        {"certificate signing only", fx().der("gamma_root"), ErrorKind::CertificateCheckingUsage},
        {"an address but no common name", fx().der("mailbox"), ErrorKind::CertificateNoCommonName},
        {"a name that is no text", fx().der("bmp_surrogate_bad"), ErrorKind::CertificateX509ParseError},
        {"not a certificate", kGarbage, ErrorKind::CertificateX509ParseError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = check_can_receive(c.der);
        EXPECT_EQ(r.has_value(), !c.error);
        // The expectation above doesn't end the test when it fails, so the error is read only if
        // there is one. Asking a successful result for its error would be undefined.
        if (c.error && !r) {
            EXPECT_EQ(r.error(), *c.error);
        }
    }
}

TEST(CertDetail, FreshIdEveryTime) {
    // The fixed 4 and the digit from 8, 9, a or b are the version and variant marks of a random
    // UUID.
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    CertificateDetail a = build_certificate_detail(fx().der("rsa_ku"));
    CertificateDetail b = build_certificate_detail(fx().der("rsa_ku"));
    EXPECT_TRUE(std::regex_match(a.id, uuid)) << a.id;
    EXPECT_TRUE(std::regex_match(b.id, uuid)) << b.id;
    EXPECT_NE(a.id, b.id);
    // With the ids made equal, two builds of one certificate must match in the rest of their
    // fields.
    b.id = a.id;
    EXPECT_EQ(a, b);

    // A detail made without a certificate gets a valid id as well, so an id says nothing about
    // whether the other fields were filled.
    CertificateDetail empty = new_certificate_detail();
    EXPECT_TRUE(std::regex_match(empty.id, uuid));
    EXPECT_TRUE(empty.serialNumber.empty() && empty.commonName.empty() && !empty.emailAddress);
}

TEST(CertDetail, UnparsableBytes) {
    CertificateDetail d = build_certificate_detail(kGarbage);
    EXPECT_TRUE(d.serialNumber.empty() && d.commonName.empty() && d.issuerName.empty());
    EXPECT_FALSE(d.id.empty());
    EXPECT_EQ(check_not_expired(kGarbage).error(), ErrorKind::CertificateX509ParseError);
    EXPECT_EQ(check_not_expired({}).error(), ErrorKind::CertificateX509ParseError);
    // Unparsable bytes get the same answers as a certificate without a key usage extension:
    // encryption yes, signing no. A positive answer therefore doesn't show that the bytes are a
    // certificate; check_can_receive reports the parse error for these same bytes.
    EXPECT_TRUE(check_key_usage(kGarbage, KeyUsageMode::Encryption));
    EXPECT_FALSE(check_key_usage(kGarbage, KeyUsageMode::Signing));
    EXPECT_TRUE(check_key_usage(kGarbage, KeyUsageMode::Any));
    EXPECT_FALSE(certificate_serial_hex(kGarbage));
}

TEST(CertDetail, KeyUsageByMode) {
    struct Case {
        const char* cert;
        bool signing;
        bool encryption;
    } cases[] = {
        {"rsa_ku", true, true},     // digitalSignature + keyEncipherment
        {"rsa_noku", false, true},  // no extension
        {"keyenc", false, true},   {"digsig", true, false},
        {"keyagree", false, true}, {"ec", false, true},  // keyAgreement
    };
    // A certificate without the extension may be used for encryption but not for signing, so
    // signing needs an explicit grant. Key agreement counts as encryption just as key encipherment
    // does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        Bytes der = fx().der(c.cert);
        EXPECT_TRUE(check_key_usage(der, KeyUsageMode::Any));
        EXPECT_EQ(check_key_usage(der, KeyUsageMode::Signing), c.signing);
        EXPECT_EQ(check_key_usage(der, KeyUsageMode::Encryption), c.encryption);
    }
}

TEST(CertDetail, ExpiryIsInclusiveOfTheExactInstant) {
    // "expired" is valid 2020-01-01T00:00:00Z .. 2020-01-02T00:00:00Z.
    Bytes der = fx().der("expired");
    // The last valid instant still counts as valid, and one microsecond later doesn't. A
    // comparison in whole seconds would miss that difference.
    const auto end = utc(2020, 1, 2);
    using std::chrono::microseconds;
    using std::chrono::seconds;
    EXPECT_TRUE(check_not_expired(der, end - seconds(1)));
    EXPECT_TRUE(check_not_expired(der, end));
    EXPECT_EQ(check_not_expired(der, end + microseconds(1)).error(), ErrorKind::CertificateExpired);
    EXPECT_EQ(check_not_expired(der, end + seconds(1)).error(), ErrorKind::CertificateExpired);
    // Without a time the check uses the present, which is long past this certificate's end.
    EXPECT_EQ(check_not_expired(der).error(), ErrorKind::CertificateExpired);
    // notBefore is not examined.
    EXPECT_TRUE(check_not_expired(der, utc(1990, 1, 1)));
    EXPECT_TRUE(check_not_expired(fx().der("notyet")));
}

// Ends past what the clock's own ticks can count read as calendar dates.
TEST(CertDetail, FarValidityEndsAreNotExpired) {
    for (const char* cert : {"forever", "past2262", "start9999"}) {
        SCOPED_TRACE(cert);
        EXPECT_TRUE(check_not_expired(fx().der(cert)));
        // Even the last instant the clock can express lies before these ends. Converted to 64-bit
        // nanosecond ticks, which run out in 2262, such an end would overflow and could look like
        // a date in the past.
        EXPECT_TRUE(check_not_expired(fx().der(cert), Clock::time_point::max()));
    }
}

TEST(CertDetail, NoContextMeansNoKey) {
    EXPECT_FALSE(has_private_key(nullptr));
    // An empty context gives a blank detail, as unparsable bytes do, so callers need no null check
    // of their own before building one.
    CertificateDetail d = build_certificate_detail(CertificateContext{});
    EXPECT_TRUE(d.serialNumber.empty());
}

}  // namespace
