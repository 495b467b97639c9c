#include <regex>

#include "cert_test_fixtures.hpp"
#include "certs/certificate_detail.hpp"

using namespace tavrin;
using namespace cert_test;

namespace {

const Bytes kGarbage = {0x30, 0x03, 0x02, 0x01, 0x05, 0xde, 0xad};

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
        EXPECT_EQ(certificate_serial_hex(fx().der(c.cert)), c.serial);
    }
}

TEST(CertDetail, NamesAndEmail) {
    struct Case {
        const char* cert;
        CertificateDetail expected;  // id and storage not compared
    } cases[] = {
        // The first rfc822Name of the SAN, after a DNS name.
        {"rsa_ku", {"Alice", "Martin", "0a1b", "Alice Martin", "alice@example.org", "", "", "Alice Martin"}},
        {"two_cn", {"", "", "0d01", "Second CN", std::nullopt, "", "", "Second CN"}},
        // BMPString values are not text.
        {"bmp_cn", {"", "", "0d02", "", std::nullopt, "", "", ""}},
        {"dns_only", {"", "", "0d03", "Dns Only", std::nullopt, "", "", "Dns Only"}},
        {"leaf", {"", "", "0f01", "Chain Leaf", std::nullopt, "Alpha Trust", "FR", "Alpha Root"}},
        {"same_b", {"", "", "7777", "Same Serial", std::nullopt, "Beta Trust", "DE", "Beta Root"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.cert);
        CertificateDetail d = build_certificate_detail(fx().der(c.cert));
        EXPECT_EQ(d.storage, StorageType::unknown());
        d.id.clear();
        d.storage = c.expected.storage;
        EXPECT_EQ(d, c.expected);
    }
}

TEST(CertDetail, FreshIdEveryTime) {
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    CertificateDetail a = build_certificate_detail(fx().der("rsa_ku"));
    CertificateDetail b = build_certificate_detail(fx().der("rsa_ku"));
    EXPECT_TRUE(std::regex_match(a.id, uuid)) << a.id;
    EXPECT_TRUE(std::regex_match(b.id, uuid)) << b.id;
    EXPECT_NE(a.id, b.id);
    b.id = a.id;
    EXPECT_EQ(a, b);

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
    const auto end = utc(2020, 1, 2);
    using std::chrono::microseconds;
    using std::chrono::seconds;
    EXPECT_TRUE(check_not_expired(der, end - seconds(1)));
    EXPECT_TRUE(check_not_expired(der, end));
    EXPECT_EQ(check_not_expired(der, end + microseconds(1)).error(), ErrorKind::CertificateExpired);
    EXPECT_EQ(check_not_expired(der, end + seconds(1)).error(), ErrorKind::CertificateExpired);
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
        EXPECT_TRUE(check_not_expired(fx().der(cert), Clock::time_point::max()));
    }
}

TEST(CertDetail, NoContextMeansNoKey) {
    EXPECT_FALSE(has_private_key(nullptr));
    CertificateDetail d = build_certificate_detail(CertificateContext{});
    EXPECT_TRUE(d.serialNumber.empty());
}

}  // namespace
