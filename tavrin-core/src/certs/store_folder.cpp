#include "certs/store_folder.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "certs/certificate_store.hpp"
#include "platform/credential_store.hpp"
#include "util/base64.hpp"

namespace tavrin::cert {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSequenceDigits = 16;
constexpr std::size_t kThumbprintDigits = 64;
constexpr std::string_view kCertSuffix = ".der";
constexpr std::string_view kKeySuffix = ".key";
constexpr std::string_view kStoreIdName = ".store-id";
constexpr std::string_view kLockName = ".lock";
constexpr std::string_view kKeyMagic = "CVK1";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKekSize = 32;
// Certificates and wrapped keys are small; anything larger is not ours.
constexpr std::uintmax_t kMaxEntrySize = kMaxCertificateFileSize;

// Owns a byte buffer that held a secret and wipes it when done.
struct WipedBytes {
    std::vector<std::uint8_t> bytes;
    WipedBytes() = default;
    explicit WipedBytes(std::size_t n) : bytes(n) {}
    WipedBytes(WipedBytes&& other) noexcept : bytes(std::move(other.bytes)) { other.bytes.clear(); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    WipedBytes& operator=(WipedBytes&&) = delete;
    ~WipedBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

bool is_hex_lower(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}
bool is_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct EntryName {
    std::uint64_t sequence;
    std::string thumbprint;
    std::string file;
};

std::optional<EntryName> parse_entry_name(const std::string& name) {
    if (name.size() != kSequenceDigits + 1 + kThumbprintDigits + kCertSuffix.size()) return std::nullopt;
    std::string_view v(name);
    if (!v.ends_with(kCertSuffix) || v[kSequenceDigits] != '-') return std::nullopt;
    std::string_view seq = v.substr(0, kSequenceDigits);
    std::string_view thumb = v.substr(kSequenceDigits + 1, kThumbprintDigits);
    if (!is_digits(seq) || !is_hex_lower(thumb)) return std::nullopt;
    return EntryName{std::stoull(std::string(seq)), std::string(thumb), name};
}

// A folder that cannot be read says nothing about what it holds.
TavrinError folder_read_error(const fs::path& dir, const std::error_code& ec) {
    return TavrinError::io("cannot read the certificate folder " + dir.string() + ": " + ec.message());
}

Result<std::vector<EntryName>> list_entries(const fs::path& dir) {
    std::vector<EntryName> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (auto e = parse_entry_name(it->path().filename().string())) out.push_back(std::move(*e));
    }
    if (ec) return fail(folder_read_error(dir, ec));
    std::sort(out.begin(), out.end(), [](const EntryName& a, const EntryName& b) { return a.file < b.file; });
    return out;
}

// A listed entry's bytes; none when it is gone since the listing or larger
// than any entry of ours, an error when it is there and cannot be read.
Result<std::optional<std::vector<std::uint8_t>>> read_entry(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    auto error = [&](int e) {
        return fail(
            TavrinError::io("cannot read " + p.string() + ": " + std::error_code(e, std::system_category()).message()));
    };
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) return std::nullopt;
        return error(errno);
    }
    struct stat st {};
    std::vector<std::uint8_t> data;
    bool ok = ::fstat(fd, &st) == 0;
    int e = errno;
    if (ok && (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxEntrySize)) {
        ::close(fd);
        return std::nullopt;
    }
    std::uint8_t buf[16384];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            e = errno;
        } else if (n == 0) {
            break;
        } else {
            data.insert(data.end(), buf, buf + n);
            if (data.size() > kMaxEntrySize) {
                ::close(fd);
                return std::nullopt;
            }
        }
    }
    ::close(fd);
    if (!ok) return error(e);
    return data;
}

std::string random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> r(bytes);
    if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) return {};
    return hex_lower(r);
}

bool write_all(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Write to a fresh temporary name in the same folder, flush, then rename over
// the final name: a reader sees the old file or the new one, never a part.
bool write_atomically(const fs::path& dir, const std::string& name, std::span<const std::uint8_t> data) {
    std::string suffix = random_hex(8);
    if (suffix.empty()) return false;
    fs::path tmp = dir / (".tmp-" + suffix);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), (dir / name).c_str()) == 0;
    if (!ok) {
        const int e = errno;
        ::unlink(tmp.c_str());
        errno = e;
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Said just after write_atomically failed, with its errno.
TavrinError write_error(const fs::path& dir) {
    const int e = errno;
    return TavrinError::io("cannot write in the certificate folder " + dir.string() + ": " +
                           std::error_code(e, std::system_category()).message());
}

// Lock on the folder's lock file for the life of the object: exclusive for
// writers, shared for readers, since a directory listing taken while another
// process renames entries may miss one.
class FolderLock {
public:
    explicit FolderLock(const fs::path& dir, int mode = LOCK_EX) {
        fd_ = ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            int rc;
            do {
                rc = ::flock(fd_, mode);
            } while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The store id as its file holds it: nullopt when there is no file, empty
// when the file is there but is not an id (damaged).
// The store id; none when there is no file, empty when the file is damaged,
// Io when it is there but cannot be read (which says nothing of its id).
Result<std::optional<std::string>> read_store_id_file(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / kStoreIdName, ec))) return std::nullopt;
    auto data = read_entry(dir / kStoreIdName);
    if (!data) return fail(data.error());
    if (!*data || (*data)->size() != 32) return std::string();
    std::string id((*data)->begin(), (*data)->end());
    return is_hex_lower(id) ? id : std::string();
}

std::string read_store_id(const fs::path& dir) {
    auto id = read_store_id_file(dir);
    return id && *id ? **id : std::string();
}

// Whether any private key is stored: from then on the key-encryption key is
// never made anew, since every stored key depends on the one there is.
// A folder that cannot be read is an error, never a folder without keys.
Result<bool> has_key_files(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == kThumbprintDigits + kKeySuffix.size() && name.ends_with(kKeySuffix) &&
            is_hex_lower(std::string_view(name).substr(0, kThumbprintDigits)))
            return true;
    }
    if (ec) return fail(folder_read_error(dir, ec));
    return false;
}

TavrinError damaged() { return TavrinError(ErrorKind::CertificateKeyStoreDamaged); }

// The key-encryption key from its credential-store text; nullopt when the
// text is not base64 of exactly one key.
std::optional<WipedBytes> decode_kek(std::string& text) {
    auto decoded = base64_decode(text);
    wipe(text);
    if (!decoded) return std::nullopt;
    WipedBytes kek;
    kek.bytes = std::move(*decoded);
    if (kek.bytes.size() != kKekSize) return std::nullopt;
    return kek;
}

std::optional<WipedBytes> open_key(const WipedBytes& kek, const std::string& thumbprint,
                                   std::span<const std::uint8_t> sealed);

// The stored private keys as their files hold them, by thumbprint. A folder
// or key file that cannot be read is an error: the key there might be the one
// the entry opens.
Result<std::vector<std::pair<std::string, std::vector<std::uint8_t>>>> stored_keys(const fs::path& dir) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != kThumbprintDigits + kKeySuffix.size() || !name.ends_with(kKeySuffix)) continue;
        const std::string thumbprint = name.substr(0, kThumbprintDigits);
        if (!is_hex_lower(thumbprint)) continue;
        auto sealed = read_entry(it->path());
        if (!sealed) return fail(sealed.error());
        if (*sealed) out.emplace_back(thumbprint, std::move(**sealed));
    }
    if (ec) return fail(folder_read_error(dir, ec));
    return out;
}

// Whether the key opens at least one of the stored keys.
bool opens_a_stored_key(const WipedBytes& kek,
                        const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& keys) {
    return std::ranges::any_of(keys, [&](const auto& k) { return open_key(kek, k.first, k.second).has_value(); });
}

// The key-encryption key of a folder whose keys exist: of the entries its
// store id has (one per collection that holds one, as when a keyring backup
// or a second keyring brings another value), the one that opens the stored
// keys. A value that opens none of them is damage like a missing entry:
// with it no stored key could be used, and keys written under it would be
// lost once the right one is back. An entry in a locked collection that
// might be the right one is KeyringLocked. With `ask`, locked entries are
// unlocked first (one prompt).
Result<WipedBytes> existing_kek(const fs::path& dir, bool ask) {
    auto read = read_store_id_file(dir);
    if (!read) return fail(read.error());
    const auto& id = *read;
    if (!id || id->empty()) return fail(damaged());
    const std::string service = StoreFolder::credential_service();
    if (ask) {
        if (auto unlocked = credential_store::unlock_entries(service, *id); !unlocked) return fail(unlocked.error());
    }
    auto secrets = credential_store::get_all_secrets_without_prompt(service, *id);
    if (!secrets) return fail(secrets.error());
    const auto keys = stored_keys(dir);
    if (!keys) return fail(keys.error());
    std::optional<WipedBytes> found;
    bool locked = false;
    for (auto& secret : *secrets) {
        if (!secret) {
            locked = true;
            continue;
        }
        auto kek = decode_kek(*secret);
        if (!found && kek && opens_a_stored_key(*kek, *keys)) found.emplace(std::move(*kek));
    }
    if (found) return std::move(*found);
    if (locked) return fail(ErrorKind::KeyringLocked);
    return fail(damaged());
}

// The key-encryption key for writing; made and saved on the first key only.
// Anything that hides an existing one (a locked or absent keyring, a missing
// or damaged store id or entry while keys are stored) is an error: a new key
// would leave every stored key unopenable. Called with the writer lock held.
Result<WipedBytes> obtain_kek_for_writing(const fs::path& dir) {
    auto keys = has_key_files(dir);
    if (!keys) return fail(keys.error());
    if (*keys) return existing_kek(dir, true);
    auto read = read_store_id_file(dir);
    // One that could not be read may still name an entry of the credential store.
    if (!read) return fail(read.error());
    auto& id = *read;
    if (!id || id->empty()) {
        // No key depends on an id yet: a missing or damaged one is replaced.
        id = random_hex(16);
        if (id->empty()) return fail(ErrorKind::CertificateImport);
        std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(id->data()), id->size());
        if (!write_atomically(dir, std::string(kStoreIdName), bytes)) return fail(ErrorKind::CertificateImport);
    }
    auto existing = credential_store::get_secret(StoreFolder::credential_service(), *id);
    if (!existing) return fail(existing.error());
    // Kept as found, even with no key stored yet: whatever wrote it may rely on it.
    if (existing->has_value()) {
        auto kek = decode_kek(**existing);
        if (!kek) return fail(damaged());
        return std::move(*kek);
    }
    WipedBytes kek(kKekSize);
    if (RAND_bytes(kek.bytes.data(), static_cast<int>(kKekSize)) != 1) return fail(ErrorKind::CertificateImport);
    std::string text = base64_encode(kek.bytes);
    auto stored = credential_store::set_secret(StoreFolder::credential_service(), *id, text);
    wipe(text);
    if (!stored) return fail(stored.error());
    return kek;
}

// The additional data binds a wrapped key to its certificate's thumbprint.
std::optional<std::vector<std::uint8_t>> seal_key(const WipedBytes& kek, const std::string& thumbprint,
                                                  std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> out(kKeyMagic.size() + kNonceSize + plain.size() + kTagSize);
    std::copy(kKeyMagic.begin(), kKeyMagic.end(), out.begin());
    std::uint8_t* nonce = out.data() + kKeyMagic.size();
    std::uint8_t* body = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return std::nullopt;
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kek.bytes.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(thumbprint.data()),
                          static_cast<int>(thumbprint.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<WipedBytes> open_key(const WipedBytes& kek, const std::string& thumbprint,
                                   std::span<const std::uint8_t> sealed) {
    if (sealed.size() < kKeyMagic.size() + kNonceSize + kTagSize ||
        !std::equal(kKeyMagic.begin(), kKeyMagic.end(), sealed.begin()))
        return std::nullopt;
    const std::uint8_t* nonce = sealed.data() + kKeyMagic.size();
    const std::uint8_t* body = nonce + kNonceSize;
    std::size_t body_len = sealed.size() - kKeyMagic.size() - kNonceSize - kTagSize;
    WipedBytes plain(body_len);
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    std::uint8_t tag[kTagSize];
    std::copy(body + body_len, body + body_len + kTagSize, tag);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, kek.bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(thumbprint.data()),
                          static_cast<int>(thumbprint.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.bytes.data(), &len, body, static_cast<int>(body_len)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.bytes.data() + len, &len) != 1)
        return std::nullopt;
    return plain;
}

// The entry name of the certificate after `last`, or nullopt when the
// sequence is used up: a longer name would never be listed.
std::optional<std::string> next_entry_name(std::uint64_t last, const std::string& thumbprint) {
    std::string seq = std::to_string(last + 1);
    if (last == std::numeric_limits<std::uint64_t>::max() || seq.size() > kSequenceDigits) return std::nullopt;
    std::string name =
        std::string(kSequenceDigits - seq.size(), '0') + seq + "-" + thumbprint + std::string(kCertSuffix);
    if (!parse_entry_name(name)) return std::nullopt;
    return name;
}

}  // namespace

std::string StoreFolder::credential_service() { return std::string(kApplicationId) + "/certificate-keys"; }

std::string StoreFolder::store_id() const { return read_store_id(dir_); }

Result<std::shared_ptr<StoreFolder>> StoreFolder::open(const fs::path& dir, NowFunction now) {
    if (dir.empty()) return fail(ErrorKind::CertificateImport);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ErrorKind::CertificateImport);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(ErrorKind::CertificateImport);
    // Private keys live here (encrypted): keep the folder to its owner.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), 0700);
    return std::shared_ptr<StoreFolder>(new StoreFolder(dir, std::move(now)));
}

CertificateContext StoreFolder::make_context(std::vector<std::uint8_t> der, std::string thumbprint) const {
    auto c = std::make_shared<CertContext>();
    c->der = std::move(der);
    c->thumbprint = std::move(thumbprint);
    c->store = shared_from_this();
    return c;
}

Result<std::vector<CertificateContext>> StoreFolder::enumerate() const {
    std::vector<CertificateContext> out;
    FolderLock lock(dir_, LOCK_SH);  // best effort: a read-only folder is still listed
    auto entries = list_entries(dir_);
    if (!entries) return fail(entries.error());
    for (auto& e : *entries) {
        auto data = read_entry(dir_ / e.file);
        if (!data) return fail(data.error());
        // Gone since the listing, or not what its name says: skip.
        if (!*data || sha256_hex(**data) != e.thumbprint) continue;
        out.push_back(make_context(std::move(**data), std::move(e.thumbprint)));
    }
    return out;
}

Result<CertificateContext> StoreFolder::add(std::span<const std::uint8_t> der, EVP_PKEY* key) const {
    // The listing skips larger entries: such an add would never be seen.
    if (der.empty() || der.size() > kMaxEntrySize) return fail(ErrorKind::CertificateImport);
    FolderLock lock(dir_);
    if (!lock.held()) return fail(TavrinError::io("cannot lock the certificate folder " + dir_.string()));

    // Every write happens under the lock, so a temporary file seen now was
    // left by a writer that died.
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(".tmp-")) ::unlink(it->path().c_str());
    }

    std::string thumb = sha256_hex(der);
    // Named before anything is written, so a refused add leaves no key behind.
    auto entries = list_entries(dir_);
    if (!entries) return fail(entries.error());
    std::string file;
    std::uint64_t last = 0;
    for (const auto& e : *entries) {
        last = std::max(last, e.sequence);
        if (e.thumbprint == thumb) file = e.file;  // replace in place
    }
    if (file.empty()) {
        auto next = next_entry_name(last, thumb);
        if (!next) return fail(ErrorKind::CertificateImport);
        file = std::move(*next);
    }
    if (key) {
        ErrorQueueGuard errors;
        Pkcs8Ptr p8(EVP_PKEY2PKCS8(key));
        if (!p8) return fail(ErrorKind::CertificateImport);
        unsigned char* raw = nullptr;
        int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &raw);
        if (n <= 0) return fail(ErrorKind::CertificateImport);
        WipedBytes plain;
        plain.bytes.assign(raw, raw + n);
        OPENSSL_clear_free(raw, static_cast<std::size_t>(n));

        auto kek = obtain_kek_for_writing(dir_);
        if (!kek) return fail(kek.error());
        auto sealed = seal_key(*kek, thumb, plain.bytes);
        if (!sealed) return fail(ErrorKind::CertificateImport);
        if (!write_atomically(dir_, thumb + std::string(kKeySuffix), *sealed)) return fail(write_error(dir_));
    }

    if (!write_atomically(dir_, file, der)) return fail(write_error(dir_));
    return make_context(std::vector<std::uint8_t>(der.begin(), der.end()), std::move(thumb));
}

EvpPkeyPtr StoreFolder::load_private_key(const CertContext& context) const { return lookup_private_key(context).key; }

StoreFolder::KeyLookup StoreFolder::lookup_private_key(const CertContext& context) const {
    KeyLookup out;
    auto read = read_entry(dir_ / (context.thumbprint + std::string(kKeySuffix)));
    // A key file there that cannot be read leaves the key in doubt, not absent.
    if (!read) {
        out.problem = read.error();
        return out;
    }
    if (!*read) return out;
    const auto& sealed = *read;
    auto kek = existing_kek(dir_, false);
    if (!kek) {
        out.problem = kek.error();
        return out;
    }
    // A key file that does not open under the key there is is that file's
    // own damage (or another certificate's key): no key, and no doubt.
    auto plain = open_key(*kek, context.thumbprint, *sealed);
    if (!plain) return out;
    ErrorQueueGuard errors;
    const unsigned char* p = plain->bytes.data();
    out.key.reset(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(plain->bytes.size())));
    return out;
}

Status StoreFolder::unlock_keys() const {
    auto read = read_store_id_file(dir_);
    if (!read) return fail(read.error());
    const auto& id = *read;
    if (!id || id->empty()) return {};
    return credential_store::unlock_entries(credential_service(), *id);
}

}  // namespace tavrin::cert
