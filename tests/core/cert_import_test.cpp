/*
 * Tests importing certificates from PKCS#12 and DER data into a temporary store, and the limit on
 * key-derivation work a PKCS#12 may ask for. Input comes from fixture files or is built here with
 * OpenSSL when a case needs an unusual layout. The table-driven tests run one row at a time and
 * compare the result with the expected error or common name, and the import tables then look at
 * the store to see what was left behind. The last tests cover what the returned answer says about
 * keys, repeated imports and closed handles.
 */
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include "cert_test_fixtures.hpp"
#include "certs/certificate_store.hpp"
#include "certs/pkcs12_work.hpp"

using namespace tavrin;
using namespace cert_test;

namespace {

// Counts what a listing under KeyUsageMode::Any returns, so it measures listed certificates,
// whereas files_in counts what lies on disk.
std::size_t store_size(const TempStore& t) { return t.store()->list_store_certificates(KeyUsageMode::Any).size(); }

// Counts the entries directly inside `dir`, without descending, and leaves out names that start
// with a dot. A result of 0 therefore still allows hidden entries to exist.
std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (!e.path().filename().string().starts_with(".")) ++n;
    return n;
}

// Gives different bytes on each run, so callers can only expect an outcome that holds for nearly
// any content, such as a parse failure.
Bytes random_bytes(std::size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), static_cast<int>(n));
    return b;
}

// A PKCS#12 whose first certificate is the CA and whose key belongs to the
// second, as some exporters write them.
Bytes p12_with_ca_first(const char* pass) {
    // Returns an X509 the caller must free. d2i_X509 moves the pointer it is given, so it gets the
    // copy `p`; the parsed certificate does not depend on `der`, which ends with the lambda.
    auto load_cert = [](const std::string& name) {
        Bytes der = fx().der(name);
        const unsigned char* p = der.data();
        return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    };
    X509* ca = load_cert("ca_a");
    X509* leaf = load_cert("leaf");
    Bytes pem = fx().bytes("rsa1.key.pem");
    // A memory BIO reads straight from `pem` without copying it, so `pem` has to stay alive and
    // unchanged until the key has been read.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    STACK_OF(PKCS12_SAFEBAG)* cert_bags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* key_bags = nullptr;
    STACK_OF(PKCS7)* safes = nullptr;
    // The order of these two calls is the point of the helper: bags are written in the order they
    // are added, so the CA is the first certificate a reader meets. Each bag holds an encoded
    // copy, which leaves `ca` and `leaf` to be freed here.
    PKCS12_add_cert(&cert_bags, ca);
    PKCS12_add_cert(&cert_bags, leaf);
    // Naming a cipher makes this a shrouded bag, encrypted by itself with 2,048 iterations. The 0
    // is the key usage and adds no usage attribute.
    PKCS12_add_key(&key_bags, key, 0, 2048, NID_aes_256_cbc, pass);
    PKCS12_add_safe(&safes, cert_bags, NID_aes_256_cbc, 2048, pass);
    // The key bag is already encrypted, so its safe is left plain: -1 means no cipher, and then no
    // iteration count or password applies.
    PKCS12_add_safe(&safes, key_bags, -1, 0, nullptr);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    // The MAC covers the packed safes, so it has to come after PKCS12_add_safes. With -1 the
    // password is measured up to its NUL; a null salt and digest leave both to OpenSSL.
    PKCS12_set_mac(p12, pass, -1, nullptr, 0, 2048, nullptr);
    unsigned char* out = nullptr;
    int n = i2d_PKCS12(p12, &out);
    // i2d_PKCS12 returns a negative length on failure. Clamping it to 0 then gives an empty result
    // instead of a range that ends before it starts.
    Bytes result(out, out + std::max(n, 0));
    OPENSSL_free(out);
    PKCS12_free(p12);
    // Packing encodes the bags into the safes and the safes into the PKCS12 and takes over
    // neither, so the three levels are released separately.
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(cert_bags, PKCS12_SAFEBAG_free);
    sk_PKCS12_SAFEBAG_pop_free(key_bags, PKCS12_SAFEBAG_free);
    EVP_PKEY_free(key);
    BIO_free(bio);
    X509_free(ca);
    X509_free(leaf);
    return result;
}

// A PKCS#12 with a certificate and one shrouded key bag under `alg` over
// bytes that open with nothing: only the bag's parameters matter. The bags
// sit in a safe encrypted with 2,048 iterations, or in a plain one. Nothing
// here derives a key from `alg`.
Bytes p12_with_key_algorithm(X509_ALGOR* alg, bool encrypted_safe, const char* pass) {
    // The algorithm is encoded first because the structure around it is put together by hand
    // below, byte by byte.
    unsigned char* alg_der = nullptr;
    const int alg_len = i2d_X509_ALGOR(alg, &alg_der);
    // Takes over `alg`: the caller passes a fresh object, as pbkdf2() and scrypt() return, and
    // must not use it again.
    X509_ALGOR_free(alg);
    // EncryptedPrivateKeyInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING }
    Bytes body(alg_der, alg_der + std::max(alg_len, 0));
    OPENSSL_free(alg_der);
    // 0x04 is the OCTET STRING tag and 0x40 its length, 64, which has to match the number of
    // filler bytes inserted next.
    body.insert(body.end(), {0x04, 0x40});
    body.insert(body.end(), 64, 0x5a);
    // 0x30 opens a SEQUENCE and 0x82 says that two length bytes follow, high byte first, enough
    // for a body of up to 65,535 bytes. An algorithm of 100 bytes gives a body of 100 + 2 + 64 =
    // 166, written as 0x00 0xa6; OpenSSL's reader accepts the leading zero.
    Bytes info = {0x30, 0x82, static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())};
    info.insert(info.end(), body.begin(), body.end());
    const unsigned char* p = info.data();
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(info.size()));
    Bytes leaf_der = fx().der("leaf");
    const unsigned char* q = leaf_der.data();
    X509* leaf = d2i_X509(nullptr, &q, static_cast<long>(leaf_der.size()));
    STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
    // PKCS12_SAFEBAG_create0_pkcs8 takes ownership of `sig`, which is why `sig` is not freed on
    // its own: it goes with the bag when `bags` is released.
    sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create0_pkcs8(sig));
    PKCS12_add_cert(&bags, leaf);
    STACK_OF(PKCS7)* safes = nullptr;
    // Decides whether the key's parameters can be seen without the password. In an encrypted safe
    // they only become readable once the safe has been opened; in a plain one they can be read at
    // once.
    if (encrypted_safe) {
        PKCS12_add_safe(&safes, bags, NID_aes_256_cbc, 2048, pass);
    } else {
        PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
    }
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    // The MAC is made with the same password and a modest count, so the key bag's algorithm stays
    // the only unusual part of the file.
    PKCS12_set_mac(p12, pass, -1, nullptr, 0, 2048, nullptr);
    unsigned char* out = nullptr;
    int n = i2d_PKCS12(p12, &out);
    Bytes result(out, out + std::max(n, 0));
    OPENSSL_free(out);
    PKCS12_free(p12);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    X509_free(leaf);
    return result;
}

// Builds PBES2 parameters with AES-256-CBC and HMAC-SHA-256, letting OpenSSL choose the salt and
// IV. The count is merely recorded, so even 2147483647 costs no time here. The caller owns the
// result.
X509_ALGOR* pbkdf2(int iterations) {
    return PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), iterations, nullptr, 0, nullptr, NID_hmacWithSHA256);
}
// Scrypt has no iteration count: its cost comes from N = 16384, r = 8 and p = 1, about 128 * 16384
// * 8 bytes, or 16 MiB, of memory. The tables expect such a key to be refused, though these are
// moderate settings.
X509_ALGOR* scrypt() { return PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 16384, 8, 1); }

// The counts are read, those inside encrypted safes too, before any key is
// derived from them; the cap is on their total.
TEST(CertImport, Pkcs12WorkIsBoundedBeforeAnyDerivation) {
    // The password belongs to each row because counts inside an encrypted safe can only be read by
    // opening it. The row built with 2,048 throughout asks for 2,048 each for the MAC, the safe
    // and the key, 6,144 in all, and is admitted.
    struct Case {
        const char* what;
        Bytes data;
        const char* password;
        // True when check_pkcs12_work lets the file through. That says nothing about the password
        // being right: the wrong-password row is admitted as well.
        bool admitted;
    } cases[] = {
        {"OpenSSL defaults", fx().bytes("chain.p12"), "pw", true},
        {"RC2 and 3DES", fx().bytes("legacy.p12"), "pw", true},
        {"empty password", fx().bytes("empty_pw.p12"), "", true},
        {"total at the cap", fx().bytes("iter_at_cap.p12"), "pw", true},
        {"total one past the cap", fx().bytes("iter_over_cap.p12"), "pw", false},
        {"parts each below, together past", fx().bytes("iter_parts_over_cap.p12"), "pw", false},
        {"MAC 2^31-1", fx().bytes("iter_mac_huge.p12"), "pw", false},
        {"shrouded key 2^31-1", fx().bytes("iter_key_huge.p12"), "pw", false},
        {"encrypted safe 2^31-1", fx().bytes("iter_safe_huge.p12"), "pw", false},
        {"legacy encrypted safe 2^31-1", fx().bytes("iter_legacy_huge.p12"), "pw", false},
        {"MAC count beyond 64 bits", fx().bytes("iter_mac_2pow70.p12"), "pw", false},
        {"negative MAC count, one iteration", fx().bytes("iter_mac_negative.p12"), "pw", true},
        {"key inside the encrypted safe, 2^31-1", p12_with_key_algorithm(pbkdf2(2147483647), true, "pw"), "pw", false},
        {"the same, empty password", p12_with_key_algorithm(pbkdf2(2147483647), true, ""), "", false},
        // The parser stops at a safe that does not open: it derives nothing inside.
        {"the same, wrong password", p12_with_key_algorithm(pbkdf2(2147483647), true, "pw"), "bad", true},
        {"key inside the encrypted safe, 2,048", p12_with_key_algorithm(pbkdf2(2048), true, "pw"), "pw", true},
        {"scrypt key", p12_with_key_algorithm(scrypt(), false, "pw"), "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned char* p = c.data.data();
        // Parsing reads the structure and derives nothing, so a huge count gets through this step.
        // It must succeed in every row, or the refusal seen below would not come from the work
        // check.
        cert::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(c.data.size())));
        ASSERT_TRUE(p12);
        auto checked = cert::check_pkcs12_work(*p12, c.password);
        EXPECT_EQ(checked.has_value(), c.admitted);
        // Refusals share one error kind, whichever part of the file carried the excessive count.
        if (!checked) {
            EXPECT_EQ(checked.error(), ErrorKind::CertificateP12ParseError);
        }
    }
}

TEST(CertImport, Pkcs12Outcomes) {
    struct Case {
        const char* what;
        Bytes data;
        const char* password;
        // Without a value the import must succeed, and only then are the two fields below
        // compared.
        std::optional<ErrorKind> error;
        const char* common_name;
        bool has_key;
    };
    // Half the bytes are gone while the outer length still announces the full size, so the
    // structure cannot be read to its end.
    Bytes truncated = fx().p12("rsa_ku");
    truncated.resize(truncated.size() / 2);
    // Three rows show which certificate is picked. With the CA first, the answer is still the
    // leaf, as the key belongs to it; with no key at all, the first certificate is taken. The two
    // spellings of the non-ASCII password look alike but differ in bytes, and only the form used
    // for the file opens it: the password is not normalised.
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
        {"valid until 9999-12-31", fx().p12("forever"), "pw", std::nullopt, "No Expiry", true},
        {"valid past 2262-04-11", fx().p12("past2262"), "pw", std::nullopt, "Past 2262", true},
        {"valid from 9999-01-01", fx().p12("start9999"), "pw", std::nullopt, "Start 9999", true},
        {"RSA-PSS key", fx().p12("pss"), "pw", std::nullopt, "Pss Key", true},
        {"elliptic curve", fx().p12("ec"), "pw", std::nullopt, "Elliptic", true},
        {"1024-bit RSA key", fx().p12("rsa1024"), "pw", std::nullopt, "Small Modulus", true},
        {"RSA exponent 1, certificate only", fx().p12("exp1"), "pw", ErrorKind::CertificateAlgorithmNotSupported, "",
         false},
        // Refused before any key is derived.
        {"MAC 2^31-1", fx().bytes("iter_mac_huge.p12"), "pw", ErrorKind::CertificateP12ParseError, "", false},
        {"shrouded key 2^31-1", fx().bytes("iter_key_huge.p12"), "pw", ErrorKind::CertificateP12ParseError, "", false},
        {"encrypted safe 2^31-1", fx().bytes("iter_safe_huge.p12"), "pw", ErrorKind::CertificateP12ParseError, "",
         false},
        {"key inside the encrypted safe, 2^31-1", p12_with_key_algorithm(pbkdf2(2147483647), true, "pw"), "pw",
         ErrorKind::CertificateP12ParseError, "", false},
        {"scrypt key", p12_with_key_algorithm(scrypt(), false, "pw"), "pw", ErrorKind::CertificateP12ParseError, "",
         false},
        {"wrong password", fx().bytes("chain.p12"), "bad", ErrorKind::CertificateP12PasswordError, "", false},
        {"password for an empty one", fx().bytes("empty_pw.p12"), "pw", ErrorKind::CertificateP12PasswordError, "",
         false},
        {"legacy, wrong password", fx().bytes("legacy.p12"), "", ErrorKind::CertificateP12PasswordError, "", false},
        {"random bytes", random_bytes(600), "pw", ErrorKind::CertificateP12PasswordError, "", false},
        {"truncated", truncated, "pw", ErrorKind::CertificateP12PasswordError, "", false},
        {"empty input", Bytes{}, "pw", ErrorKind::CertificateP12PasswordError, "", false},
        {"a DER certificate", fx().der("rsa_ku"), "pw", ErrorKind::CertificateP12PasswordError, "", false},
        {"RSA-PSS key with PSS restrictions", fx().p12("pss_params"), "pw", std::nullopt, "Pss Params", true},
        {"T61String common name", fx().p12("t61_cn"), "pw", std::nullopt, "Zo\xc3\xab Lef\xc3\xa8vre", true},
        // Added with its key, and still answered as expired.
        {"expired", fx().p12("expired"), "pw", ErrorKind::CertificateExpired, "", false},
        // Refused before the add, before any credential store is asked: the
        // store stays as it was, without even a key-encryption key.
        {"signing only", fx().p12("digsig"), "pw", ErrorKind::CertificateCheckingUsage, "", false},
        {"signing and non-repudiation", fx().p12("signer"), "pw", ErrorKind::CertificateCheckingUsage, "", false},
        {"no common name", fx().p12("mailbox"), "pw", ErrorKind::CertificateNoCommonName, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each row, since the checks below count files and compare whole listings;
        // anything left by an earlier row would upset them.
        TempStore t;
        auto r = import_pfx(t.handle(), c.data, c.password);
        // Whatever the outcome, this thread is back on the process's own
        // context, and that never got the legacy algorithms: loading them
        // there made algorithm lookups on other threads fail meanwhile.
        EXPECT_EQ(OSSL_LIB_CTX_set0_default(nullptr), OSSL_LIB_CTX_get0_global_default());
        EXPECT_FALSE(OSSL_PROVIDER_available(OSSL_LIB_CTX_get0_global_default(), "legacy"));
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            // The one error in this table that comes after the add, so the store is not expected
            // to be empty. The identity is found for decryption, but not by the general lookup.
            if (*c.error == ErrorKind::CertificateExpired) {
                // Kept with its key: it still opens what was made for it.
                EXPECT_TRUE(t.store()->find_decryption_identity("0c01", "Expired"));
                EXPECT_FALSE(t.store()->find_identity("0c01", "Expired"));
            } else {
                // A refused import must not leave a visible file behind, not even one written on
                // the way to the refusal.
                EXPECT_EQ(files_in(t.dir()), 0u);
            }
            continue;
        }
        ASSERT_TRUE(r) << format_error_debug(r.error());
        EXPECT_EQ(r->detail.commonName, c.common_name);
        EXPECT_EQ(r->has_key, c.has_key);
        ASSERT_NE(r->context, nullptr);
        // The answer carries the certificate's bytes twice, directly and in its context, and the
        // two must agree.
        EXPECT_EQ(r->der, r->context->der);
        auto store = t.store();
        // Comparing the whole list also shows that nothing else is listed: for the rows with a
        // chain, the CA certificates do not appear beside the leaf.
        EXPECT_EQ(common_names(store->list_store_certificates(KeyUsageMode::Any)),
                  std::vector<std::string>{c.common_name});
        // An identity is a certificate with its key, so the certificate-only row must list none.
        EXPECT_EQ(store->list_identities(KeyUsageMode::Any).size(), c.has_key ? 1u : 0u);
    }
}

TEST(CertImport, DerOutcomes) {
    Bytes trailing = fx().der("keyenc");
    // Taken before the extra bytes are added, as it is the size the stored certificate is expected
    // to have.
    const std::size_t cert_size = trailing.size();
    trailing.insert(trailing.end(), {0x00, 0x01, 0x02});
    Bytes cut = fx().der("keyenc");
    // One missing byte is enough: the outer length now promises more than is there.
    cut.pop_back();
    struct Case {
        const char* what;
        Bytes data;
        std::optional<ErrorKind> error;
        const char* common_name;
    } cases[] = {
        {"plain", fx().der("rsa_noku"), std::nullopt, "No Usage"},
        {"not valid yet", fx().der("notyet"), std::nullopt, "Not Yet"},
        {"valid until 9999-12-31", fx().der("forever"), std::nullopt, "No Expiry"},
        {"valid past 2262-04-11", fx().der("past2262"), std::nullopt, "Past 2262"},
        {"1024-bit RSA key", fx().der("rsa1024"), std::nullopt, "Small Modulus"},
        {"RSA exponent 3", fx().der("rsa_e3"), std::nullopt, "RSA rsa_e3"},
        {"elliptic curve", fx().der("ec"), std::nullopt, "Elliptic"},
        {"UniversalString common name", fx().der("universal_cn"), std::nullopt, "Clef \xf0\x9d\x84\x9e Zo\xc3\xab"},
        {"RSA exponent 1", fx().der("exp1"), ErrorKind::CertificateAlgorithmNotSupported, ""},
        {"RSA exponent 2", fx().der("exp2"), ErrorKind::CertificateAlgorithmNotSupported, ""},
        {"RSA exponent 65538", fx().der("exp65538"), ErrorKind::CertificateAlgorithmNotSupported, ""},
        {"bytes after the certificate", trailing, std::nullopt, "Key Enc"},
        {"expired", fx().der("expired"), ErrorKind::CertificateExpired, ""},
        {"signing only", fx().der("digsig"), ErrorKind::CertificateCheckingUsage, ""},
        {"a CA's, for certificates only", fx().der("gamma_root"), ErrorKind::CertificateCheckingUsage, ""},
        {"no common name", fx().der("mailbox"), ErrorKind::CertificateNoCommonName, ""},
        {"common name with a NUL", fx().der("utf8_nul_bad"), ErrorKind::CertificateX509ParseError, ""},
        {"common name with a lone surrogate", fx().der("bmp_surrogate_bad"), ErrorKind::CertificateX509ParseError, ""},
        {"common name past U+10FFFF", fx().der("universal_range_bad"), ErrorKind::CertificateX509ParseError, ""},
        {"cut short", cut, ErrorKind::CertificateX509ParseError, ""},
        {"random bytes", random_bytes(300), ErrorKind::CertificateX509ParseError, ""},
        {"PEM text", fx().bytes("rsa_noku.pem"), ErrorKind::CertificateX509ParseError, ""},
        {"empty", Bytes{}, ErrorKind::CertificateX509ParseError, ""},
    };
    // The exponent rows draw the line the import keeps: 3 is accepted, while 1, 2 and the even
    // 65538 are refused as unsupported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStore t;
        auto r = import_der_certificate(t.handle(), c.data);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
            // This holds for the expired row too. Unlike the PKCS#12 import, which keeps an
            // expired certificate together with its key, the DER import leaves nothing behind.
            EXPECT_EQ(files_in(t.dir()), 0u);
            continue;
        }
        ASSERT_TRUE(r) << format_error_debug(r.error());
        EXPECT_EQ(r->detail.commonName, c.common_name);
        EXPECT_FALSE(r->has_key);
        EXPECT_EQ(r->der, c.data);  // a copy of what was given
        // The answer repeats the input, trailing bytes included, but the store does not: for
        // `trailing` the listed entry is 3 bytes shorter than the data passed in.
        auto listed = t.store()->list_store_certificates(KeyUsageMode::Any);
        ASSERT_EQ(listed.size(), 1u);
        // Only the certificate itself is kept.
        EXPECT_EQ(listed[0].der.size(), c.data == trailing ? cert_size : c.data.size());
    }
}

// Checks that the answer describes what was imported and not what the store happens to hold: the
// key is already there when the bare certificate arrives.
TEST(CertImport, DerAnswerNeverClaimsTheKey) {
    TempStore t;
    ASSERT_TRUE(t.add_p12("rsa_ku").has_key);
    // The same certificate as in the PKCS#12 just added, this time without its key.
    auto r = import_der_certificate(t.handle(), fx().der("rsa_ku"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->has_key);
    // ...and a decryption through that answer refuses, key or not.
    EXPECT_EQ(decrypt_with_identity(*r, Bytes(256, 1)).error(), ErrorKind::CertificateIdentityNotFound);
    // The store still holds the key.
    EXPECT_TRUE(t.store()->find_identity("0a1b", "Alice Martin"));
}

// Importing again succeeds and adds no second entry, for a bare certificate as well as for one
// with a key.
TEST(CertImport, SameCertificateTwiceIsOneEntry) {
    TempStore t;
    auto a = import_der_certificate(t.handle(), fx().der("rsa_noku"));
    auto b = import_der_certificate(t.handle(), fx().der("rsa_noku"));
    auto c = import_pfx(t.handle(), fx().p12("keyenc"), "pw");
    auto d = import_pfx(t.handle(), fx().p12("keyenc"), "pw");
    ASSERT_TRUE(a && b && c && d);
    // The id belongs to the answer, not to the certificate: two imports of the same bytes give
    // different ids, so it cannot serve to spot duplicates.
    EXPECT_NE(a->detail.id, b->detail.id);
    EXPECT_NE(c->detail.id, d->detail.id);
    // Four imports of two distinct certificates leave two entries. Only "keyenc" came with a key,
    // hence the single identity below.
    EXPECT_EQ(store_size(t), 2u);
    EXPECT_EQ(t.store()->list_identities(KeyUsageMode::Any).size(), 1u);
}

TEST(CertImport, ClosedHandle) {
    // A handle that was never opened has to be refused in the same way as one that was closed,
    // which the second half covers. The data is valid in both halves, so the error can only come
    // from the handle.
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
