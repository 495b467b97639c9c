/*
 * Checks how content keys are wrapped with a certificate's RSA public key and opened again with
 * the matching stored identity. Wrapping is driven from the certificate's DER alone, while opening
 * goes through an identity looked up by serial and common name in a TempStore filled from test
 * PKCS#12 files. The openssl command-line tool acts as the independent second party in both
 * directions, with keys and blobs passed through files in the store's directory. The failure
 * tables pin the ErrorKind for each kind of bad input, and boundary cases on either side fix where
 * acceptance begins.
 */
#include <openssl/rand.h>

#include "cert_test_fixtures.hpp"
#include "certs/certificate_store.hpp"

using namespace tavrin;
using namespace cert_test;

namespace {

// A file that cannot be opened gives an empty result, not an error, so a missing output shows up
// as a mismatch in the caller's comparison.
Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// openssl tool is started on the file.
void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A new random value on each call, so a comparison cannot pass on bytes left over from another
// wrap.
Bytes content_key() {
    Bytes k(32);
    RAND_bytes(k.data(), 32);
    return k;
}

// Names SHA-256 for both the OAEP digest and the MGF1 digest, since both sides must agree on the
// two. The leading space lets the string follow a quoted path directly.
const std::string kOaepOptions =
    " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256";

TEST(CertWrap, PublicBlobLayout) {
    Bytes modulus(257, 0xab);
    modulus[0] = 0x00;  // the DER sign byte
    const Bytes e = {0x01, 0x00, 0x01};
    // Expected layout: four magic bytes, then little-endian 32-bit words for the bit length (00 08
    // 00 00 is 2048), the exponent length (3), the modulus length (00 01 00 00 is 256) and two
    // zeros. The exponent and then the modulus without its sign byte follow the 24-byte header.
    Bytes blob = build_rsa_public_blob(modulus, e);
    const Bytes header = {'R', 'S', 'A', '1', 0x00, 0x08, 0, 0, 3, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(blob.size(), header.size() + 3 + 256);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 24), header);
    EXPECT_EQ(Bytes(blob.begin() + 24, blob.begin() + 27), e);
    EXPECT_EQ(Bytes(blob.begin() + 27, blob.end()), Bytes(256, 0xab));

    struct Case {
        Bytes modulus;
        std::size_t kept;  // modulus bytes in the blob
    } cases[] = {
        {Bytes(256, 0xc1), 256},       // used whole
        {Bytes{0x00, 0x00, 0x80}, 2},  // only one zero byte goes
        {Bytes{0x00}, 0},
        {Bytes{}, 0},
    };
    for (const auto& c : cases) {
        Bytes b = build_rsa_public_blob(c.modulus, e);
        ASSERT_EQ(b.size(), 24 + 3 + c.kept);
        // The top byte is widened to unsigned before the shift, because a promoted int shifted by
        // 24 could reach the sign bit.
        const std::uint32_t bits = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<std::uint32_t>(b[7]) << 24);
        // The length counts whole kept bytes, not significant bits: 00 00 80 keeps two bytes and
        // gives 16, although the number itself needs only 8 bits.
        EXPECT_EQ(bits, 8 * c.kept);
        EXPECT_EQ(b[12], c.kept & 0xff);
        EXPECT_EQ(b[13], (c.kept >> 8) & 0xff);
    }
}

// Wrapped by us, opened by the openssl tool; wrapped by the tool, opened by us.
TEST(CertWrap, InteroperatesWithOpensslOaepSha256) {
    TempStore t;
    t.add_p12("rsa_ku");
    auto identity = t.store()->find_identity("0a1b", "Alice Martin");
    ASSERT_TRUE(identity);
    fs::path work = t.dir() / "work";
    fs::create_directory(work);

    // Only the DER is needed to wrap.
    CertificateIdentity recipient{fx().der("rsa_ku"), {}, nullptr, false};
    const Bytes key = content_key();
    auto wrapped = encrypt_for_certificate(recipient, key);
    ASSERT_TRUE(wrapped);
    // RSA output is as long as the modulus, so a 2048-bit key gives 256 bytes whatever the length
    // of the input.
    EXPECT_EQ(wrapped->size(), 256u);
    EXPECT_NE(*encrypt_for_certificate(recipient, key), *wrapped);  // OAEP is randomised
    write_all(work / "wrapped.bin", *wrapped);
    // The tool opens the blob with the private key alone, which shows that the padding parameters
    // match without relying on our own decryption.
    ASSERT_EQ(run("openssl pkeyutl -decrypt -inkey " + shell_quote(fx().path("rsa1.key.pem").string()) + kOaepOptions +
                  " -in " + shell_quote((work / "wrapped.bin").string()) + " -out " +
                  shell_quote((work / "opened.bin").string())),
              0);
    EXPECT_EQ(read_all(work / "opened.bin"), key);

    // A second key for the opposite direction, so the result of the first half cannot satisfy this
    // check.
    const Bytes other = content_key();
    write_all(work / "key.bin", other);
    ASSERT_EQ(run("openssl pkeyutl -encrypt -certin -inkey " + shell_quote(fx().path("rsa_ku.der").string()) +
                  kOaepOptions + " -in " + shell_quote((work / "key.bin").string()) + " -out " +
                  shell_quote((work / "theirs.bin").string())),
              0);
    // The identity from the store supplies the private key here; the recipient built from DER
    // above has none.
    EXPECT_EQ(decrypt_with_identity(*identity, read_all(work / "theirs.bin")), other);

    // Default OAEP (SHA-1) is a different scheme and does not open.
    ASSERT_EQ(run("openssl pkeyutl -encrypt -certin -inkey " + shell_quote(fx().path("rsa_ku.der").string()) +
                  " -pkeyopt rsa_padding_mode:oaep -in " + shell_quote((work / "key.bin").string()) + " -out " +
                  shell_quote((work / "sha1.bin").string())),
              0);
    // Without the digest options the tool pads with SHA-1, so the RSA step succeeds but the
    // padding check does not.
    EXPECT_EQ(decrypt_with_identity(*identity, read_all(work / "sha1.bin")).error(), ErrorKind::CertificateDecryptData);
}

// Three stages can refuse: reading an RSA public key from the DER, judging its exponent and
// modulus size, and the encryption itself. Exponent 65538 is well above the smallest one taken but
// is even, and an even number cannot serve as an RSA exponent.
TEST(CertWrap, WrappingFailures) {
    struct Case {
        const char* what;
        Bytes der;
        Bytes data;
        ErrorKind error;
    } cases[] = {
        {"elliptic curve", fx().der("ec"), content_key(), ErrorKind::CertificatePublicKeyExtract},
        {"not a certificate", Bytes{0x30, 0x00}, content_key(), ErrorKind::CertificatePublicKeyExtract},
        {"no bytes", Bytes{}, content_key(), ErrorKind::CertificatePublicKeyExtract},
        // 2048-bit OAEP SHA-256 takes at most 190 bytes.
        {"too long for the key", fx().der("rsa_ku"), Bytes(191, 7), ErrorKind::CertificateEncryptData},
        // Keys that would not protect the content key are refused, not used.
        {"exponent 1", fx().der("exp1"), content_key(), ErrorKind::CertificateAlgorithmNotSupported},
        {"exponent 2", fx().der("exp2"), content_key(), ErrorKind::CertificateAlgorithmNotSupported},
        {"exponent 65538", fx().der("exp65538"), content_key(), ErrorKind::CertificateAlgorithmNotSupported},
        {"1024-bit modulus", fx().der("rsa1024"), content_key(), ErrorKind::CertificateAlgorithmNotSupported},
        {"2047-bit modulus", fx().der("rsa2047"), content_key(), ErrorKind::CertificateAlgorithmNotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CertificateIdentity id{c.der, {}, nullptr, false};
        EXPECT_EQ(encrypt_for_certificate(id, c.data).error(), c.error);
    }
    CertificateIdentity fits{fx().der("rsa_ku"), {}, nullptr, false};
    // The longest input that fits: 256 modulus bytes less two 32-byte digests and 2 fixed bytes
    // leaves 190. The 191-byte row above is one too many.
    EXPECT_EQ(encrypt_for_certificate(fits, Bytes(190, 7))->size(), 256u);
    // The smallest exponent and modulus taken.
    CertificateIdentity e3{fx().der("rsa_e3"), {}, nullptr, false};
    // Read with the refused rows, this fixes both borders: exponent 2 is refused and 3 taken, 2047
    // bits are refused and 2048 taken.
    EXPECT_EQ(encrypt_for_certificate(e3, content_key())->size(), 256u);
    // The key's algorithm identifier is not examined: RSA bits are RSA bits.
    CertificateIdentity pss{fx().der("pss"), {}, nullptr, false};
    auto wrapped = encrypt_for_certificate(pss, content_key());
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->size(), 256u);
}

// A key stored under the RSA-PSS identifier opens what was wrapped for its
// certificate: OAEP is run on its RSA numbers, whether or not the key carries
// PSS restrictions (digest, MGF1 digest, salt length).
TEST(CertWrap, RsaPssIdentityOpensWhatWasWrappedForIt) {
    struct Case {
        const char* cert;
        const char* serial;
        const char* common_name;
    } cases[] = {
        {"pss", "0e02", "Pss Key"},
        {"pss_params", "0e03", "Pss Params"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        // Each row gets its own store, so the lookup can only find the identity just added.
        TempStore t;
        t.add_p12(c.cert);
        auto identity = t.store()->find_identity(c.serial, c.common_name);
        ASSERT_TRUE(identity);
        const Bytes key = content_key();
        auto wrapped = encrypt_for_certificate(*identity, key);
        ASSERT_TRUE(wrapped);
        EXPECT_EQ(decrypt_with_identity(*identity, *wrapped), key);
        Bytes altered = *wrapped;
        // One flipped bit changes the whole RSA result, so the OAEP check fails and no altered key
        // comes back.
        altered[100] ^= 1;
        EXPECT_EQ(decrypt_with_identity(*identity, altered).error(), ErrorKind::CertificateDecryptData);
    }
}

// Keys too small to wrap for still open what was wrapped for them before.
TEST(CertWrap, SmallKeysStillUnwrap) {
    TempStore t;
    t.add_p12("rsa1024");
    auto identity = t.store()->find_identity("1e11", "Small Modulus");
    ASSERT_TRUE(identity);
    const Bytes key = content_key();
    write_all(t.dir() / "key.bin", key);
    // The tool does the wrapping because encrypt_for_certificate refuses a 1024-bit modulus. OAEP
    // with SHA-256 leaves 128 - 64 - 2 = 62 bytes, enough for the 32-byte key.
    ASSERT_EQ(run("openssl pkeyutl -encrypt -certin -inkey " + shell_quote(fx().path("rsa1024.der").string()) +
                  kOaepOptions + " -in " + shell_quote((t.dir() / "key.bin").string()) + " -out " +
                  shell_quote((t.dir() / "wrapped.bin").string())),
              0);
    EXPECT_EQ(decrypt_with_identity(*identity, read_all(t.dir() / "wrapped.bin")), key);
}

// A blob that does not open gives CertificateDecryptData whatever the cause. An identity without a
// key or context gives CertificateIdentityNotFound, and a key that can no longer be loaded gives
// CertificatePrivateKeyExtract.
TEST(CertWrap, UnwrappingFailures) {
    TempStore t;
    t.add_p12("rsa_ku");
    t.add_p12("other_key");
    t.add_p12("ec");
    auto store = t.store();
    auto alice = *store->find_identity("0a1b", "Alice Martin");
    auto other = *store->find_identity("0b05", "Other Key");
    auto ec = *store->find_identity("0e01", "Elliptic");
    auto wrapped = *store->encrypt_for_certificate(alice, content_key());
    Bytes damaged = wrapped;
    damaged[100] ^= 1;

    // Copies of an identity that works, each with one field cleared, so only that field can cause
    // the refusal.
    CertificateIdentity no_key = alice;
    no_key.has_key = false;
    CertificateIdentity no_context = alice;
    no_context.context = nullptr;
    struct Case {
        const char* what;
        // Held by reference, so the identities named in the table must outlive it.
        const CertificateIdentity& identity;
        Bytes data;
        ErrorKind error;
    } cases[] = {
        {"another identity", other, wrapped, ErrorKind::CertificateDecryptData},
        {"damaged", alice, damaged, ErrorKind::CertificateDecryptData},
        {"short", alice, Bytes(wrapped.begin(), wrapped.begin() + 255), ErrorKind::CertificateDecryptData},
        {"empty", alice, Bytes{}, ErrorKind::CertificateDecryptData},
        {"elliptic-curve key", ec, wrapped, ErrorKind::CertificateDecryptData},
        {"no key", no_key, wrapped, ErrorKind::CertificateIdentityNotFound},
        {"no context", no_context, wrapped, ErrorKind::CertificateIdentityNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(store->decrypt_with_identity(c.identity, c.data).error(), c.error);
    }
    // The key files gone: the key cannot be had.
    for (const auto& e : fs::directory_iterator(t.dir()))
        if (e.path().extension() == ".key") fs::remove(e.path());
    // The identity was found, and used in the rows above, while its key file existed. Failing now
    // shows that the key is fetched at each decryption and not kept from earlier calls.
    EXPECT_EQ(store->decrypt_with_identity(alice, wrapped).error(), ErrorKind::CertificatePrivateKeyExtract);
}

}  // namespace
