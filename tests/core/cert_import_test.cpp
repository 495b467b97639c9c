#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include "cert_test_fixtures.hpp"
#include "certs/certificate_store.hpp"

using namespace tavrin;
using namespace cert_test;

namespace {

std::size_t store_size(const TempStore& t) { return t.store()->list_store_certificates(KeyUsageMode::Any).size(); }

std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (!e.path().filename().string().starts_with(".")) ++n;
    return n;
}

Bytes random_bytes(std::size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// A PKCS#12 whose first certificate is the CA and whose key belongs to the
// second, as some exporters write them.
Bytes p12_with_ca_first(const char* pass) {
    auto load_cert = [](const std::string& name) {
        Bytes der = fx().der(name);
        const unsigned char* p = der.data();
        return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    };
    X509* ca = load_cert("ca_a");
    X509* leaf = load_cert("leaf");
    Bytes pem = fx().bytes("rsa1.key.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    STACK_OF(PKCS12_SAFEBAG)* cert_bags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* key_bags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12_add_cert(&cert_bags, ca);
    PKCS12_add_cert(&cert_bags, leaf);
    PKCS12_add_key(&key_bags, key, 0, 2048, NID_aes_256_cbc, pass);
    PKCS12_add_safe(&safes, cert_bags, NID_aes_256_cbc, 2048, pass);
    PKCS12_add_safe(&safes, key_bags, -1, 0, nullptr);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    PKCS12_set_mac(p12, pass, -1, nullptr, 0, 2048, nullptr);
    unsigned char* out = nullptr;
    int n = i2d_PKCS12(p12, &out);
    Bytes result(out, out + std::max(n, 0));
    OPENSSL_free(out);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(cert_bags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(key_bags, PKCS12_SAFEBAG_free);
    EVP_PKEY_free(key);
    BIO_free(bio);
    X509_free(ca);
    X509_free(leaf);
    return result;
}

TEST(CertImport, Pkcs12Outcomes) {
    struct Case {
        const char* what;
        Bytes data;
        const char* password;
        std::optional<ErrorKind> error;
        const char* common_name;
        bool has_key;
    };
    Bytes truncated = fx().p12("rsa_ku");
    truncated.resize(truncated.size() / 2);
    std::vector<Case> cases = {
        {"plain", fx().p12("rsa_ku"), "pw", std::nullopt, "Alice Martin", true},
        {"with its chain", fx().bytes("chain.p12"), "pw", std::nullopt, "Chain Leaf", true},
        {"RC2 and 3DES", fx().bytes("legacy.p12"), "pw", std::nullopt, "Chain Leaf", true},
        {"CA before the leaf", p12_with_ca_first("pw"), "pw", std::nullopt, "Chain Leaf", true},
        {"empty password", fx().bytes("empty_pw.p12"), "", std::nullopt, "Chain Leaf", true},
        {"non-ASCII password", fx().bytes("utf8_pw.p12"), "p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac", std::nullopt,
         "Chain Leaf", true},
        {"non-ASCII password, other form", fx().bytes("utf8_pw.p12"), "pa\xcc\x88ssw\xc3\xb6rd \xe2\x82\xac",
         ErrorKind::CertificateP12PasswordError, "", false},
        {"no key: the first certificate", fx().bytes("certs_only.p12"), "pw", std::nullopt, "Beta Root", false},
        {"not valid yet", fx().p12("notyet"), "pw", std::nullopt, "Not Yet", true},
        {"elliptic curve", fx().p12("ec"), "pw", std::nullopt, "Elliptic", true},
        {"wrong password", fx().bytes("chain.p12"), "bad", ErrorKind::CertificateP12PasswordError, "", false},
        {"password for an empty one", fx().bytes("empty_pw.p12"), "pw", ErrorKind::CertificateP12PasswordError, "",
         false},
        {"legacy, wrong password", fx().bytes("legacy.p12"), "", ErrorKind::CertificateP12PasswordError, "", false},
        {"random bytes", random_bytes(600), "pw", ErrorKind::CertificateP12PasswordError, "", false},
        {"truncated", truncated, "pw", ErrorKind::CertificateP12PasswordError, "", false},
        {"empty input", Bytes{}, "pw", ErrorKind::CertificateP12PasswordError, "", false},
        {"a DER certificate", fx().der("rsa_ku"), "pw", ErrorKind::CertificateP12PasswordError, "", false},
        // Refused before the add: the store stays as it was.
        {"expired", fx().p12("expired"), "pw", ErrorKind::CertificateExpired, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStore t;
        auto r = import_pfx(t.handle(), c.data, c.password);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            EXPECT_EQ(files_in(t.dir()), 0u);
            continue;
        }
        ASSERT_TRUE(r) << format_error_debug(r.error());
        EXPECT_EQ(r->detail.commonName, c.common_name);
        EXPECT_EQ(r->has_key, c.has_key);
        ASSERT_NE(r->context, nullptr);
        EXPECT_EQ(r->der, r->context->der);
        auto store = t.store();
        EXPECT_EQ(common_names(store->list_store_certificates(KeyUsageMode::Any)),
                  std::vector<std::string>{c.common_name});
        EXPECT_EQ(store->list_identities(KeyUsageMode::Any).size(), c.has_key ? 1u : 0u);
    }
}

TEST(CertImport, DerOutcomes) {
    Bytes trailing = fx().der("keyenc");
    const std::size_t cert_size = trailing.size();
    trailing.insert(trailing.end(), {0x00, 0x01, 0x02});
    Bytes cut = fx().der("keyenc");
    cut.pop_back();
    struct Case {
        const char* what;
        Bytes data;
        std::optional<ErrorKind> error;
        const char* common_name;
    } cases[] = {
        {"plain", fx().der("rsa_noku"), std::nullopt, "No Usage"},
        {"not valid yet", fx().der("notyet"), std::nullopt, "Not Yet"},
        {"bytes after the certificate", trailing, std::nullopt, "Key Enc"},
        {"expired", fx().der("expired"), ErrorKind::CertificateExpired, ""},
        {"cut short", cut, ErrorKind::CertificateX509ParseError, ""},
        {"random bytes", random_bytes(300), ErrorKind::CertificateX509ParseError, ""},
        {"PEM text", fx().bytes("rsa_noku.pem"), ErrorKind::CertificateX509ParseError, ""},
        {"empty", Bytes{}, ErrorKind::CertificateX509ParseError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStore t;
        auto r = import_der_certificate(t.handle(), c.data);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            EXPECT_EQ(files_in(t.dir()), 0u);
            continue;
        }
        ASSERT_TRUE(r) << format_error_debug(r.error());
        EXPECT_EQ(r->detail.commonName, c.common_name);
        EXPECT_FALSE(r->has_key);
        EXPECT_EQ(r->der, c.data);  // a copy of what was given
        auto listed = t.store()->list_store_certificates(KeyUsageMode::Any);
        ASSERT_EQ(listed.size(), 1u);
        // Only the certificate itself is kept.
        EXPECT_EQ(listed[0].der.size(), c.data == trailing ? cert_size : c.data.size());
    }
}

TEST(CertImport, DerAnswerNeverClaimsTheKey) {
    TempStore t;
    ASSERT_TRUE(t.add_p12("rsa_ku").has_key);
    auto r = import_der_certificate(t.handle(), fx().der("rsa_ku"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_key);
    // ...and a decryption through that answer refuses, key or not.
    EXPECT_EQ(decrypt_with_identity(*r, Bytes(256, 1)).error(), ErrorKind::CertificateIdentityNotFound);
    // The store still holds the key.
    EXPECT_TRUE(t.store()->find_identity("0a1b", "Alice Martin"));
}

TEST(CertImport, SameCertificateTwiceIsOneEntry) {
    TempStore t;
    auto a = import_der_certificate(t.handle(), fx().der("rsa_noku"));
    auto b = import_der_certificate(t.handle(), fx().der("rsa_noku"));
    auto c = import_pfx(t.handle(), fx().p12("keyenc"), "pw");
    auto d = import_pfx(t.handle(), fx().p12("keyenc"), "pw");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_NE(a->detail.id, b->detail.id);
    EXPECT_NE(c->detail.id, d->detail.id);
    EXPECT_EQ(store_size(t), 2u);
    EXPECT_EQ(t.store()->list_identities(KeyUsageMode::Any).size(), 1u);
}

TEST(CertImport, ClosedHandle) {
    SystemStoreHandle closed;
    EXPECT_EQ(import_der_certificate(closed, fx().der("rsa_noku")).error(), ErrorKind::CertificateImport);
    EXPECT_EQ(import_pfx(closed, fx().p12("rsa_ku"), "pw").error(), ErrorKind::CertificateImport);
    TempStore t;
    auto h = t.handle();
    close_certificate_store(h);
    close_certificate_store(h);  // twice is harmless
    EXPECT_FALSE(h.is_open());
    EXPECT_EQ(import_der_certificate(h, fx().der("rsa_noku")).error(), ErrorKind::CertificateImport);
}

}  // namespace
