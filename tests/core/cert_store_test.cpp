#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "cert_test_fixtures.hpp"
#include "certs/certificate_store.hpp"

extern char** environ;

using namespace tavrin;
using namespace cert_test;

namespace {

using std::chrono::seconds;

TEST(CertStore, EmptyStore) {
    TempStore t;
    auto store = t.store();
    EXPECT_TRUE(store->list_identities(KeyUsageMode::Encryption).empty());
    EXPECT_TRUE(store->list_store_certificates(KeyUsageMode::Encryption).empty());
    EXPECT_FALSE(store->find_certificate("0a1b", "Alice Martin"));
    EXPECT_EQ(store->find_identity("0a1b", "Alice Martin").error(), ErrorKind::CertificateNotFound);
}

TEST(CertStore, OpeningFailsAsImportError) {
    TempStore t;
    fs::path file = t.dir() / "not-a-folder";
    std::ofstream(file) << "x";
    EXPECT_EQ(open_my_store(file).error(), ErrorKind::CertificateImport);
    EXPECT_EQ(open_certificate_store(file).error(), ErrorKind::CertificateImport);
    EXPECT_EQ(open_my_store(file / "below").error(), ErrorKind::CertificateImport);
    EXPECT_EQ(open_my_store(fs::path()).error(), ErrorKind::CertificateImport);
}

TEST(CertStore, DefaultFolderFollowsXdgDataHome) {
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const char* old_home = std::getenv("HOME");
    std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
    ::setenv("XDG_DATA_HOME", "/data/x", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(default_certificate_folder(), fs::path("/data/x/org.corvalen.dovez/certificates"));
    ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    EXPECT_EQ(default_certificate_folder(), fs::path("/home/u/.local/share/org.corvalen.dovez/certificates"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(default_certificate_folder(), fs::path("/home/u/.local/share/org.corvalen.dovez/certificates"));
    old_xdg ? ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    old_home ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

// Listing rules over one store: order of addition, expiry, key usage, keys
// and the serial de-duplication of the recipient list.
TEST(CertStore, ListingRules) {
    TempStore t;
    // Added while still valid, listed later when expired.
    t.add_p12("expired", fixed_clock(utc(2020, 1, 1, 12)));
    t.add_p12("rsa_ku");
    t.add_der("rsa_noku");
    t.add_unchecked("mailbox");  // no common name: in no list, whatever the mode
    t.add_unchecked("digsig");
    t.add_unchecked("same_a");  // digitalSignature only
    t.add_p12("same_b");        // same serial, keyEncipherment
    t.add_p12("same_c");        // same serial again, another CN
    t.add_p12("notyet");
    t.add_p12("ec");
    auto store = t.store();

    struct Case {
        const char* what;
        std::vector<CertificateIdentity> list;
        std::vector<std::string> names;
    } cases[] = {
        {"identities, encryption",
         store->list_identities(KeyUsageMode::Encryption),
         {"Alice Martin", "Same Serial", "Same Serial Too", "Not Yet", "Elliptic"}},
        {"identities, any",
         store->list_identities(KeyUsageMode::Any),
         {"Alice Martin", "Dig Sig", "Same Serial", "Same Serial", "Same Serial Too", "Not Yet", "Elliptic"}},
        {"identities, signing",
         store->list_identities(KeyUsageMode::Signing),
         {"Alice Martin", "Dig Sig", "Same Serial"}},
        // A certificate refused for its key usage does not hide a later one
        // with its serial; an accepted one hides every later one.
        {"recipients, encryption",
         store->list_store_certificates(KeyUsageMode::Encryption),
         {"Alice Martin", "No Usage", "Same Serial", "Not Yet", "Elliptic"}},
        {"recipients, any",
         store->list_store_certificates(KeyUsageMode::Any),
         {"Alice Martin", "No Usage", "Dig Sig", "Same Serial", "Not Yet", "Elliptic"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(common_names(c.list), c.names);
        for (const auto& i : c.list) {
            EXPECT_NE(i.context, nullptr);
            EXPECT_EQ(i.der, i.context->der);
            EXPECT_EQ(i.detail.serialNumber, *certificate_serial_hex(i.der));
        }
    }
    auto recipients = store->list_store_certificates(KeyUsageMode::Encryption);
    std::vector<bool> keys;
    for (const auto& r : recipients) keys.push_back(r.has_key);
    EXPECT_EQ(keys, (std::vector<bool>{true, false, true, true, true}));
    for (const auto& i : store->list_identities(KeyUsageMode::Any)) EXPECT_TRUE(i.has_key);
}

TEST(CertStore, SearchesMatchSerialAndNameExactly) {
    TempStore t;
    t.add_p12("rsa_ku");
    t.add_p12("same_b");
    t.add_p12("same_c");
    auto store = t.store();

    struct Case {
        const char* serial;
        const char* name;
        bool identity;
        bool certificate;
    } cases[] = {
        {"0a1b", "Alice Martin", true, true},
        {"0A1B", "Alice Martin", false, false},  // serials are lowercase text
        {"a1b", "Alice Martin", false, false},
        {"0a1b", "alice martin", false, false},
        {"0a1b", "", false, false},
        {"7777", "Same Serial", true, true},
        // An identity, but hidden from the recipients by the serial it shares.
        {"7777", "Same Serial Too", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " / " + c.name);
        auto id = store->find_identity(c.serial, c.name);
        ASSERT_EQ(id.has_value(), c.identity);
        if (id) {
            EXPECT_EQ(id->detail.commonName, c.name);
            EXPECT_TRUE(id->has_key);
        } else {
            EXPECT_EQ(id.error(), ErrorKind::CertificateNotFound);
        }
        auto cert = store->find_certificate(c.serial, c.name);
        ASSERT_EQ(cert.has_value(), c.certificate);
        if (cert) {
            EXPECT_EQ(cert->detail.commonName, c.name);
        }
    }
    EXPECT_TRUE(store->find_identity("0a1b", "Alice Martin", "ignored password"));
}

TEST(CertStore, ExpiryBoundaryInListings) {
    TempStore t;
    t.add_p12("expired", fixed_clock(utc(2020, 1, 1, 12)));
    const auto end = utc(2020, 1, 2);
    struct Case {
        Clock::time_point now;
        bool listed;
    } cases[] = {{end - seconds(1), true}, {end, true}, {end + seconds(1), false}};
    for (const auto& c : cases) {
        auto store = t.store(fixed_clock(c.now));
        EXPECT_EQ(store->list_identities(KeyUsageMode::Encryption).size(), c.listed ? 1u : 0u);
        EXPECT_EQ(store->list_store_certificates(KeyUsageMode::Encryption).size(), c.listed ? 1u : 0u);
        EXPECT_EQ(store->find_identity("0c01", "Expired").has_value(), c.listed);
    }
}

TEST(CertStore, ReplacingKeepsOneCopyInItsPlace) {
    TempStore t;
    auto first = t.add_der("rsa_noku");
    t.add_der("keyenc");
    auto again = t.add_der("rsa_noku");
    EXPECT_NE(first.detail.id, again.detail.id);
    first.detail.id = again.detail.id;
    EXPECT_EQ(first.detail, again.detail);
    // The public certificate again, then with its key: still one entry.
    t.add_p12("rsa_noku");
    auto store = t.store();
    EXPECT_EQ(common_names(store->list_store_certificates(KeyUsageMode::Any)),
              (std::vector<std::string>{"No Usage", "Key Enc"}));
    EXPECT_EQ(common_names(store->list_identities(KeyUsageMode::Any)), (std::vector<std::string>{"No Usage"}));
    // Importing the bare certificate again keeps the key it already has.
    t.add_der("rsa_noku");
    EXPECT_EQ(store->list_identities(KeyUsageMode::Any).size(), 1u);
}

TEST(CertStore, IdentitiesOutliveTheStore) {
    TempStore t;
    t.add_p12("rsa_ku");
    CertificateIdentity id;
    std::vector<CertificateIdentity> list;
    {
        auto store = t.store();
        id = *store->find_identity("0a1b", "Alice Martin");
        list = store->list_identities(KeyUsageMode::Encryption);
    }
    const Bytes key(32, 0x42);
    auto wrapped = encrypt_for_certificate(id, key);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(decrypt_with_identity(id, *wrapped), key);
    // Taking one entry out of a list and dropping the list leaves it usable.
    CertificateIdentity taken = std::move(list.front());
    list.clear();
    EXPECT_EQ(decrypt_with_identity(taken, *wrapped), key);
    free_certificate_context(taken.context);
    EXPECT_EQ(decrypt_with_identity(taken, *wrapped).error(), ErrorKind::CertificateIdentityNotFound);
}

// The bytes of a BIGNUM parameter of the key, big-endian.
Bytes key_param(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

bool contains(const Bytes& hay, const Bytes& needle) {
    return !needle.empty() && std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(CertStore, NoPrivateKeyInClearOnDisk) {
    TempStore t;
    t.add_p12("rsa_ku");
    t.add_p12("keyenc");  // the same key again, under another certificate
    ASSERT_TRUE(t.store()->find_identity("0a1b", "Alice Martin"));

    Bytes pem = fx().bytes("rsa1.key.pem");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    ASSERT_TRUE(key);
    std::vector<std::pair<std::string, Bytes>> needles = {
        {"PKCS#8 DER", fx().bytes("rsa1.key.der")},
        {"RSA DER", fx().bytes("rsa1.key.rsa.der")},
        {"private exponent", key_param(key.get(), OSSL_PKEY_PARAM_RSA_D)},
        {"prime 1", key_param(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1)},
        {"prime 2", key_param(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2)},
    };
    // Every base64 line of the PEM body.
    std::string text(pem.begin(), pem.end());
    for (std::size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        std::string line = text.substr(pos, nl - pos);
        if (line.starts_with("-----") || line.size() < 16) continue;
        needles.push_back({"PEM line", Bytes(line.begin(), line.end())});
    }

    struct stat st {};
    ASSERT_EQ(::stat(t.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(t.dir())) {
        if (!e.is_regular_file()) continue;
        ++files;
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
        std::ifstream in(e.path(), std::ios::binary);
        Bytes content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& [what, needle] : needles) {
            ASSERT_FALSE(needle.empty()) << what;
            EXPECT_FALSE(contains(content, needle)) << what << " in " << e.path();
        }
    }
    EXPECT_GE(files, 4);  // two certificates, two keys
}

TEST(CertStore, DamagedOrForeignKeyFilesAreNotIdentities) {
    TempStore t;
    t.add_p12("rsa_ku");
    t.add_p12("other_key");
    fs::path ku_key, other_key;
    for (const auto& e : fs::directory_iterator(t.dir())) {
        if (e.path().extension() != ".key") continue;
        (ku_key.empty() ? ku_key : other_key) = e.path();
    }
    ASSERT_FALSE(other_key.empty());
    // A key file moved under another certificate's name does not open:
    // each is bound to its own certificate.
    fs::copy_file(other_key, ku_key, fs::copy_options::overwrite_existing);
    EXPECT_EQ(t.store()->list_identities(KeyUsageMode::Any).size(), 1u);
    // The keyring answered and its key opens a stored key: the other file's damage is its own.
    EXPECT_TRUE(t.store()->list_identities_checked(KeyUsageMode::Any).complete);
    // A flipped byte in the other one (inverted, since the nonce and body are
    // random: a fixed value would now and then be the byte already there).
    std::fstream f(other_key, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(20);
    const int byte = f.get();
    ASSERT_NE(byte, std::char_traits<char>::eof());
    f.seekp(20);
    f.put(static_cast<char>(~byte));
    f.close();
    auto store = t.store();
    EXPECT_TRUE(store->list_identities(KeyUsageMode::Any).empty());
    // Now no stored key opens: a key-encryption key that opens none cannot be
    // told from a wrong one (a restored keyring), and is said damaged.
    auto checked = store->list_identities_checked(KeyUsageMode::Any);
    EXPECT_FALSE(checked.complete);
    ASSERT_TRUE(checked.problem);
    EXPECT_EQ(*checked.problem, ErrorKind::CertificateKeyStoreDamaged);
    auto recipients = store->list_store_certificates(KeyUsageMode::Any);
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_FALSE(recipients[0].has_key || recipients[1].has_key);
}

TEST(CertStore, LeftoversOfADeadWriterAreIgnored) {
    TempStore t;
    t.add_der("keyenc");
    std::ofstream(t.dir() / ".tmp-0123456789abcdef") << "half an entry";
    // An entry whose content is not what its name says, and stray files.
    std::ofstream(t.dir() / ("0000000000000000-" + std::string(64, 'a') + ".der")) << "not a certificate";
    std::ofstream(t.dir() / "notes.txt") << "x";
    EXPECT_EQ(common_names(t.store()->list_store_certificates(KeyUsageMode::Any)), std::vector<std::string>{"Key Enc"});
    t.add_der("rsa_noku");
    EXPECT_FALSE(fs::exists(t.dir() / ".tmp-0123456789abcdef"));
    EXPECT_EQ(common_names(t.store()->list_store_certificates(KeyUsageMode::Any)),
              (std::vector<std::string>{"Key Enc", "No Usage"}));
}

// An add either lands where the listing finds it or fails, leaving the
// store as it was.
TEST(CertStore, AddsThatCouldNotBeListedAreRefused) {
    const Bytes keyenc = fx().der("keyenc");
    struct Case {
        const char* what;
        std::string last_sequence;  // of an entry already there ("" for none)
        Bytes der;
        bool lands;
    } cases[] = {
        {"next sequence fits", "9999999999999998", fx().der("rsa_noku"), true},
        {"sequence used up", "9999999999999999", fx().der("rsa_noku"), false},
        {"entry at the size cap", "", Bytes(kMaxCertificateFileSize, 0x30), true},
        {"entry past the size cap", "", Bytes(kMaxCertificateFileSize + 1, 0x30), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStore t;
        if (!c.last_sequence.empty()) {
            std::ofstream(t.dir() / (c.last_sequence + "-" + cert::sha256_hex(keyenc) + ".der"), std::ios::binary)
                .write(reinterpret_cast<const char*>(keyenc.data()), static_cast<std::streamsize>(keyenc.size()));
        }
        auto handle = t.handle();
        const std::size_t before = handle.folder()->enumerate().value().size();
        const auto files_before = std::distance(fs::directory_iterator(t.dir()), fs::directory_iterator());
        auto added = handle.folder()->add(c.der, nullptr);
        auto listed = handle.folder()->enumerate().value();
        if (!c.lands) {
            ASSERT_FALSE(added);
            EXPECT_EQ(added.error(), ErrorKind::CertificateImport);
            EXPECT_EQ(listed.size(), before);
            EXPECT_EQ(std::distance(fs::directory_iterator(t.dir()), fs::directory_iterator()), files_before);
            continue;
        }
        ASSERT_TRUE(added);
        ASSERT_EQ(listed.size(), before + 1);
        EXPECT_EQ(listed.back()->der, c.der);
    }
    // Through the import as well: the refusal is the import's error.
    TempStore t;
    std::ofstream(t.dir() / ("9999999999999999-" + cert::sha256_hex(keyenc) + ".der"), std::ios::binary)
        .write(reinterpret_cast<const char*>(keyenc.data()), static_cast<std::streamsize>(keyenc.size()));
    EXPECT_EQ(import_der_certificate(t.handle(), fx().der("rsa_noku")).error(), ErrorKind::CertificateImport);
    EXPECT_EQ(import_pfx(t.handle(), fx().p12("rsa_ku"), "pw").error(), ErrorKind::CertificateImport);
    for (const auto& e : fs::directory_iterator(t.dir())) EXPECT_NE(e.path().extension(), ".key") << e.path();
    EXPECT_EQ(common_names(t.store()->list_store_certificates(KeyUsageMode::Any)), std::vector<std::string>{"Key Enc"});
    // The certificate already there is still replaced in its place.
    EXPECT_TRUE(import_der_certificate(t.handle(), keyenc));
}

// Writers on one thread, readers on others: every listed entry is whole.
TEST(CertStore, ConcurrentReadersSeeWholeEntries) {
    TempStore t;
    const std::vector<std::string> certs = {"rsa_noku",    "keyenc",     "keyagree",  "serial_0", "serial_1",
                                            "serial_a1b2", "serial_neg", "serial_20", "two_cn",   "dns_only"};
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, listings{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            std::size_t last = 0;
            while (!done.load()) {
                auto store = open_certificate_store(t.dir());
                if (!store) {
                    ++bad;
                    continue;
                }
                auto list = (*store)->list_store_certificates(KeyUsageMode::Any);
                for (const auto& c : list)
                    if (!check_not_expired(c.der) || c.detail.commonName.empty()) ++bad;
                if (list.size() < last) ++bad;  // entries never disappear
                last = list.size();
                ++listings;
            }
        });
    }
    std::thread writer([&] {
        for (int round = 0; round < 3; ++round)
            for (const auto& c : certs)
                if (!import_der_certificate(t.handle(), fx().der(c))) ++bad;
    });
    std::thread key_writer([&] {
        for (int round = 0; round < 3; ++round)
            if (!import_pfx(t.handle(), fx().p12("rsa_ku"), "pw")) ++bad;
    });
    writer.join();
    key_writer.join();
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(listings.load(), 0);
    auto store = t.store();
    EXPECT_EQ(store->list_store_certificates(KeyUsageMode::Any).size(), certs.size() + 1);
    EXPECT_EQ(store->list_identities(KeyUsageMode::Any).size(), 1u);
    for (const auto& e : fs::directory_iterator(t.dir()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
}

// This test program as it was started, even when a build has since replaced
// its file: the path of the file would then start the new program or none.
std::string self_path() {
    static const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
}

// Runs `argv` with `env` added to this process's environment, in a process
// group of its own; one that hangs (on the bus, say) is killed and fails.
int run_child(std::vector<std::string> args, const std::vector<std::string>& env) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& n) {
            return s.substr(0, s.find('=')) == n.substr(0, n.find('='));
        });
        if (!replaced) envs.push_back(s);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(spawned);
        return -1;
    }
    for (int i = 0; i < 1200; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            ADD_FAILURE() << args[0] << " ended by signal " << WTERMSIG(status);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -2;
}

// With no Secret Service the keys cannot be had: the certificates are still
// recipients, never identities, and importing a key fails without a change.
TEST(CertStore, NoSecretServiceMeansNoIdentities) {
    TempStore t;
    t.add_p12("rsa_ku");
    auto listing = t.store()->list_identities_checked(KeyUsageMode::Any);
    ASSERT_EQ(listing.identities.size(), 1u);
    EXPECT_TRUE(listing.complete);
    int rc = run_child(
        {self_path(), "--gtest_filter=CertStoreChild.WithoutSecretService"},
        {"CORVALEN_CERT_CHILD_STORE=" + t.dir().string(), "CORVALEN_CERT_CHILD_P12=" + fx().path("keyenc.p12").string(),
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (t.dir() / "no-bus").string()});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(t.store()->list_identities(KeyUsageMode::Any).size(), 1u);  // nothing was lost
}

TEST(CertStoreChild, WithoutSecretService) {
    const char* dir = std::getenv("CORVALEN_CERT_CHILD_STORE");
    const char* p12 = std::getenv("CORVALEN_CERT_CHILD_P12");
    if (!dir || !p12) GTEST_SKIP() << "runs as the child of NoSecretServiceMeansNoIdentities";
    EXPECT_EQ(credential_store::get_secret("corvalen-test/none", "x").error(), ErrorKind::KeyringUnavailable);
    EXPECT_FALSE(credential_store::get_secret_without_prompt("corvalen-test/none", "x"));
    EXPECT_FALSE(credential_store::set_secret("corvalen-test/none", "x", "y"));

    auto store = open_certificate_store(dir);
    ASSERT_TRUE(store);
    EXPECT_TRUE((*store)->list_identities(KeyUsageMode::Any).empty());
    // Empty only because the keys are out of reach, and the listing says so.
    auto listing = (*store)->list_identities_checked(KeyUsageMode::Any);
    EXPECT_TRUE(listing.identities.empty());
    EXPECT_FALSE(listing.complete);
    EXPECT_EQ(listing.problem, TavrinError(ErrorKind::KeyringUnavailable));
    auto recipients = (*store)->list_store_certificates(KeyUsageMode::Any);
    ASSERT_EQ(recipients.size(), 1u);
    EXPECT_FALSE(recipients[0].has_key);
    EXPECT_EQ((*store)->find_identity("0a1b", "Alice Martin").error(), ErrorKind::CertificateNotFound);
    // Even an identity that claims a key cannot reach it, and says why.
    recipients[0].has_key = true;
    EXPECT_EQ(decrypt_with_identity(recipients[0], Bytes(256, 1)).error(), ErrorKind::KeyringUnavailable);

    std::ifstream in(p12, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto handle = open_my_store(dir);
    ASSERT_TRUE(handle);
    EXPECT_EQ(import_pfx(*handle, data, "pw").error(), ErrorKind::KeyringUnavailable);
    EXPECT_EQ((*store)->list_store_certificates(KeyUsageMode::Any).size(), 1u);

    // Certificates without stored keys need no keyring: that listing is whole.
    auto plain = open_my_store(fs::path(dir) / "plain");
    ASSERT_TRUE(plain);
    std::ifstream der_in(fs::path(p12).replace_extension(".der"), std::ios::binary);
    Bytes der((std::istreambuf_iterator<char>(der_in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(import_der_certificate(*plain, der));
    auto plain_store = open_certificate_store(fs::path(dir) / "plain");
    ASSERT_TRUE(plain_store);
    listing = (*plain_store)->list_identities_checked(KeyUsageMode::Any);
    EXPECT_TRUE(listing.identities.empty());
    EXPECT_TRUE(listing.complete);
}

}  // namespace

namespace {

// A locked keyring is no reason to ask while listing: the identity is listed
// and marked locked. Using its key needs an unlock, and one that fails (no
// display for the prompt here) changes nothing. The child runs in a session
// of its own, since locking the shared keyring would disturb the tests
// running beside it.
TEST(CertStore, LockedKeyringListsTheIdentityAsLocked) {
    TempStore t;  // only its folder: the child imports with its own keyring
    fs::path script = fs::path(TEST_SOURCE_DIR).parent_path() / "scripts" / "with-session.sh";
    int rc = run_child({"/bin/bash", script.string(), self_path(), "--gtest_filter=CertStoreChild.LockedKeyring"},
                       {"CORVALEN_IN_SESSION=0", "DISPLAY=", "CORVALEN_CERT_CHILD_STORE=" + t.dir().string(),
                        "CORVALEN_CERT_CHILD_P12=" + fx().path("rsa_ku.p12").string()});
    EXPECT_EQ(rc, 0);
}

TEST(CertStoreChild, LockedKeyring) {
    const char* dir = std::getenv("CORVALEN_CERT_CHILD_STORE");
    const char* p12 = std::getenv("CORVALEN_CERT_CHILD_P12");
    if (!dir || !p12) GTEST_SKIP() << "runs as the child of LockedKeyringListsTheIdentityAsLocked";
    std::ifstream in(p12, std::ios::binary);
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto handle = open_my_store(dir);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(import_pfx(*handle, data, "pw"));
    auto store = open_certificate_store(dir);
    ASSERT_TRUE(store);
    auto identity = (*store)->find_identity("0a1b", "Alice Martin");
    ASSERT_TRUE(identity);
    auto wrapped = (*store)->encrypt_for_certificate(*identity, Bytes(32, 9));
    ASSERT_TRUE(wrapped);

    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    ASSERT_TRUE(service) << (err ? err->message : "");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_TRUE(collection) << (err ? err->message : "");
    GList objects{collection, nullptr, nullptr};
    ASSERT_GE(secret_service_lock_sync(service, &objects, nullptr, nullptr, &err), 1) << (err ? err->message : "");
    ASSERT_TRUE(secret_collection_get_locked(collection));

    const std::string store_id = handle->folder()->store_id();
    const auto key_files = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".key") names.push_back(e.path().filename().string());
        return names;
    };
    const auto keys_before = key_files();

    const auto started = std::chrono::steady_clock::now();
    auto listing = (*store)->list_identities_checked(KeyUsageMode::Any);
    ASSERT_EQ(listing.identities.size(), 1u);
    EXPECT_TRUE(listing.identities[0].key_locked);
    EXPECT_TRUE(listing.complete);
    EXPECT_FALSE(listing.problem);
    auto locked = (*store)->find_identity("0a1b", "Alice Martin");
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->key_locked);
    // Without an unlock the key is not had, and nothing asked.
    EXPECT_EQ((*store)->decrypt_with_identity(*locked, *wrapped).error(), ErrorKind::KeyringLocked);
    EXPECT_EQ(credential_store::get_secret_without_prompt(cert::StoreFolder::credential_service(), store_id).error(),
              ErrorKind::KeyringLocked);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // No prompt can be shown: the unlock fails as locked, and an import
    // needing the key-encryption key fails the same way, leaving the store.
    EXPECT_EQ((*store)->unlock_keys().error(), ErrorKind::KeyringLocked);
    std::ifstream other_in(fs::path(p12).replace_filename("other_key.p12"), std::ios::binary);
    Bytes other((std::istreambuf_iterator<char>(other_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(import_pfx(*handle, other, "pw").error(), ErrorKind::KeyringLocked);
    EXPECT_EQ(handle->folder()->store_id(), store_id);
    EXPECT_EQ(key_files(), keys_before);
    EXPECT_EQ((*store)->list_store_certificates(KeyUsageMode::Any).size(), 1u);
    g_object_unref(collection);
    g_object_unref(service);
}

}  // namespace
