/*
 * Builds the certificate files the tests read, and gives each test a private store folder to
 * import them into. `fx()` generates the files on first use and hands out their bytes; `TempStore`
 * feeds those bytes to the import calls. Each `TempStore` call opens the folder afresh, so what an
 * add leaves for a later `store()` passes through the disk. Setup failures throw, which ends the
 * test at the broken step. The clock helpers let a test import or list as of a chosen moment.
 */
#pragma once

// Certificates made by tests/fixtures/certs/make_certs.sh once per test
// process (lazily, so other tests of the binary do not pay for them), and
// throw-away store folders.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "certs/certificate_store.hpp"
#include "certs/store_folder.hpp"
#include "platform/credential_store.hpp"

namespace cert_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// `mkdtemp` overwrites the six X's in place, so it needs a writable string, and the same string
// then holds the real path. The folder is created with mode 0700; the caller must delete it.
inline fs::path make_temp_dir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("corvalen-") + tag + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Inside single quotes the shell treats everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and reopens it: `it's` becomes `'it'\''s'`.
inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Exit status of a shell command (-1 when it did not exit normally).
inline int run(const std::string& command) {
    // `system` returns a wait status, not the exit code, so it has to be unpacked; -1 means no
    // child could be started.
    int rc = std::system(command.c_str());
    return (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
}

class Fixtures {
public:
    // The local static makes the first call run the script, even with several threads calling at
    // once; its destructor removes the folder at normal process exit.
    static const Fixtures& get() {
        static Fixtures f;
        return f;
    }
    fs::path path(const std::string& name) const { return dir_ / name; }
    Bytes bytes(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        // Throwing here keeps a misspelt name from passing as an empty certificate.
        if (!in) throw std::runtime_error("missing fixture " + name);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    Bytes der(const std::string& cert) const { return bytes(cert + ".der"); }
    Bytes p12(const std::string& cert) const { return bytes(cert + ".p12"); }
    ~Fixtures() {
        // The `error_code` overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

private:
    Fixtures() : dir_(make_temp_dir("certs")) {
        std::string script = std::string(TEST_SOURCE_DIR) + "/fixtures/certs/make_certs.sh";
        if (run("bash " + shell_quote(script) + " " + shell_quote(dir_.string())) != 0)
            throw std::runtime_error("make_certs.sh failed");
    }
    fs::path dir_;
};

inline const Fixtures& fx() { return Fixtures::get(); }

// A store folder of its own, removed with its key-encryption key.
class TempStore {
public:
    TempStore() : dir_(make_temp_dir("store")) {}
    // The id naming the keyring secret is read through the folder, so the secret is deleted first
    // and the folder last.
    ~TempStore() {
        if (auto h = tavrin::open_my_store(dir_); h && h->folder()) {
            std::string id = h->folder()->store_id();
            if (!id.empty())
                (void)tavrin::credential_store::delete_secret(tavrin::cert::StoreFolder::credential_service(), id);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A copy would delete the folder and its secret while the other object still used them.
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const fs::path& dir() const { return dir_; }
    tavrin::SystemStoreHandle handle(tavrin::NowFunction now = {}) const {
        auto h = tavrin::open_my_store(dir_, std::move(now));
        if (!h) throw std::runtime_error("open_my_store failed");
        return std::move(*h);
    }
    std::unique_ptr<tavrin::CertificateStore> store(tavrin::NowFunction now = {}) const {
        auto s = tavrin::open_certificate_store(dir_, std::move(now));
        if (!s) throw std::runtime_error("open_certificate_store failed");
        return std::move(*s);
    }
    // `now` sets the import's clock only: a certificate that ended in 2020 can be added under a
    // 2020 clock and then listed under a later one.
    tavrin::CertificateIdentity add_p12(const std::string& cert, tavrin::NowFunction now = {}) const {
        auto r = tavrin::import_pfx(handle(std::move(now)), fx().p12(cert), "pw");
        if (!r) throw std::runtime_error("import_pfx failed for " + cert);
        return std::move(*r);
    }
    // Stored the way earlier versions stored what import now refuses (a
    // signing-only or nameless certificate), past the import's checks.
    void add_unchecked(const std::string& cert) const {
        const Bytes p12 = fx().p12(cert);
        // `d2i_PKCS12` advances the pointer it is given, so it gets a separate one.
        const unsigned char* p = p12.data();
        tavrin::cert::Pkcs12Ptr parsed(d2i_PKCS12(nullptr, &p, static_cast<long>(p12.size())));
        EVP_PKEY* key = nullptr;
        X509* x = nullptr;
        if (!parsed || PKCS12_parse(parsed.get(), "pw", &key, &x, nullptr) != 1)
            throw std::runtime_error("PKCS12_parse failed for " + cert);
        // `PKCS12_parse` hands both objects to the caller. These owners free them on every exit,
        // including the throw below, while `add` works with the raw `key`.
        tavrin::cert::EvpPkeyPtr owned_key(key);
        tavrin::cert::X509Ptr owned_cert(x);
        if (!handle().folder()->add(fx().der(cert), key)) throw std::runtime_error("add failed for " + cert);
    }
    tavrin::CertificateIdentity add_der(const std::string& cert, tavrin::NowFunction now = {}) const {
        auto r = tavrin::import_der_certificate(handle(std::move(now)), fx().der(cert));
        if (!r) throw std::runtime_error("import_der_certificate failed for " + cert);
        return std::move(*r);
    }

private:
    fs::path dir_;
};

// `tm` counts years from 1900 and months from 0, so 2020-01-02 is stored as 120, 0, 2. `timegm`
// reads the fields as UTC whatever the machine's time zone, which keeps expiry boundaries exact to
// the second.
inline tavrin::Clock::time_point utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return tavrin::Clock::from_time_t(timegm(&tm));
}

inline tavrin::NowFunction fixed_clock(tavrin::Clock::time_point t) {
    return [t] { return t; };
}

// Keeps order and duplicates, so comparing the result also checks the listing order.
inline std::vector<std::string> common_names(const std::vector<tavrin::CertificateIdentity>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.detail.commonName);
    return out;
}

}  // namespace cert_test
