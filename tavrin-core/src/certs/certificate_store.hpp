#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "certs/certificate_detail.hpp"
#include "util/app_id.hpp"
#include "util/error.hpp"

namespace tavrin {

namespace cert {
class StoreFolder;
}

// The largest certificate or PKCS#12 file read for import, and the largest
// entry the store keeps; real ones are a few kilobytes.
inline constexpr std::size_t kMaxCertificateFileSize = 1 << 20;

// $XDG_DATA_HOME/<application id>/certificates, falling back to
// ~/.local/share when XDG_DATA_HOME is unset or not absolute.
std::filesystem::path default_certificate_folder();

// An open personal store ("MY"). Move-only; closing (or destroying) it never
// invalidates the contexts it handed out.
class SystemStoreHandle {
public:
    SystemStoreHandle() = default;
    explicit SystemStoreHandle(std::shared_ptr<const cert::StoreFolder> folder) : folder_(std::move(folder)) {}
    SystemStoreHandle(SystemStoreHandle&&) noexcept = default;
    SystemStoreHandle& operator=(SystemStoreHandle&&) noexcept = default;
    SystemStoreHandle(const SystemStoreHandle&) = delete;
    SystemStoreHandle& operator=(const SystemStoreHandle&) = delete;
    ~SystemStoreHandle() = default;

    bool is_open() const { return folder_ != nullptr; }
    const cert::StoreFolder* folder() const { return folder_.get(); }
    void close() { folder_.reset(); }

private:
    std::shared_ptr<const cert::StoreFolder> folder_;
};

// Opens (creating it, mode 0700, when missing) the store in the default
// folder, or in `folder`. Failure: CertificateImport.
Result<SystemStoreHandle> open_my_store();
Result<SystemStoreHandle> open_my_store(const std::filesystem::path& folder, NowFunction now = {});
void close_certificate_store(SystemStoreHandle& store);
// Releases one reference; a null context is ignored.
void free_certificate_context(CertificateContext& context);

// One certificate of the store as the rest of the system sees it.
struct CertificateIdentity {
    std::vector<std::uint8_t> der;
    CertificateDetail detail;
    CertificateContext context;  // may be null
    bool has_key = false;
    // The key is stored and its key-encryption entry is there but locked:
    // using it needs CertificateStore::unlock_keys first.
    bool key_locked = false;
};

// A listing of identities and whether it is the whole answer.
struct IdentityListing {
    std::vector<CertificateIdentity> identities;
    // False when some certificate has a stored private key that could not be
    // checked (its credential store unreachable, what unlocks it missing or
    // damaged): a certificate missing from `identities` may then still be
    // one. `problem` is the first such reason. Locked keys are listed.
    bool complete = true;
    std::optional<TavrinError> problem;
};

// The one gateway to the personal store. Every operation reads the store
// afresh; listings leave out what does not qualify (a store that cannot be
// read is a failure, never an empty listing: see the checked forms), and
// neither lists a certificate without a common name or with a name that is
// no text.
class CertificateStore {
public:
    virtual ~CertificateStore() = default;
    // Certificates with a silently usable private key, or one whose
    // key-encryption entry is locked (key_locked), that are not expired and
    // pass the key-usage test, in order of addition; no de-duplication.
    virtual std::vector<CertificateIdentity> list_identities(KeyUsageMode mode) = 0;
    // Certificates that are not expired and pass the key-usage test; only the
    // first accepted certificate of each serial number is kept.
    virtual std::vector<CertificateIdentity> list_store_certificates(KeyUsageMode mode) = 0;
    // As list_store_certificates; Io when the store cannot be read.
    virtual Result<std::vector<CertificateIdentity>> list_store_certificates_checked(KeyUsageMode mode) = 0;
    // Serial number (lowercase hexadecimal) and common name compared byte for
    // byte. CertificateNotFound, or Io when the store cannot be read.
    virtual Result<CertificateIdentity> find_certificate(std::string_view serial, std::string_view common_name) = 0;
    // RSA-OAEP with SHA-256 (hash and MGF1), empty label, under the public key
    // of identity.der. CertificatePublicKeyExtract, CertificateEncryptData, or
    // CertificateAlgorithmNotSupported for an exponent that is even or below 3
    // or a modulus below 2,048 bits.
    virtual Result<std::vector<std::uint8_t>> encrypt_for_certificate(const CertificateIdentity& identity,
                                                                      std::span<const std::uint8_t> data) = 0;
    // CertificateIdentityNotFound, CertificatePrivateKeyExtract or
    // CertificateDecryptData; or why a stored key could not be had (Io for a
    // key file or store id that cannot be read, the credential store's errors).
    virtual Result<std::vector<std::uint8_t>> decrypt_with_identity(const CertificateIdentity& identity,
                                                                    std::span<const std::uint8_t> data) = 0;
    // CertificateNotFound when no identity matches, Io when the store cannot
    // be read. The password is not used.
    virtual Result<CertificateIdentity> find_identity(std::string_view serial, std::string_view common_name,
                                                      std::optional<std::string_view> password = std::nullopt) = 0;
    // list_identities, telling a listing cut short by an unreachable
    // credential store from a complete one.
    virtual IdentityListing list_identities_checked(KeyUsageMode mode) = 0;
    // One unlock prompt for the keys of the store, when their entry is
    // locked; KeyringLocked (dismissed), KeyringTimeout or KeyringUnavailable
    // when they stay out of reach.
    virtual Status unlock_keys() = 0;
    // The identities that may open a document: as list_identities_checked,
    // expired certificates included. Expiry ends a certificate's use for new
    // documents, not the opening of those made for it.
    virtual IdentityListing list_decryption_identities(KeyUsageMode mode) = 0;
    // The first of list_decryption_identities (Encryption) with this serial
    // number and common name; CertificateNotFound.
    virtual Result<CertificateIdentity> find_decryption_identity(std::string_view serial,
                                                                 std::string_view common_name) = 0;
    // A certificate with this serial number and common name is in the store
    // but expired: what a search that left it out found none for.
    virtual bool holds_expired(std::string_view serial, std::string_view common_name) = 0;
};

// The store over open_my_store(); failure: CertificateImport.
Result<std::unique_ptr<CertificateStore>> open_certificate_store();
Result<std::unique_ptr<CertificateStore>> open_certificate_store(const std::filesystem::path& folder,
                                                                 NowFunction now = {});

// The wrapping operations on their own; the store members call these.
Result<std::vector<std::uint8_t>> encrypt_for_certificate(const CertificateIdentity& identity,
                                                          std::span<const std::uint8_t> data);
Result<std::vector<std::uint8_t>> decrypt_with_identity(const CertificateIdentity& identity,
                                                        std::span<const std::uint8_t> data);

// The "RSA1" public-key blob: magic, BitLength, cbPublicExp, cbModulus, 0, 0
// (u32 little-endian), then exponent and modulus big-endian. One leading
// zero byte of the modulus is dropped.
std::vector<std::uint8_t> build_rsa_public_blob(std::span<const std::uint8_t> modulus,
                                                std::span<const std::uint8_t> exponent);

// PKCS#12 with its password: the certificate that owns the private key (the
// first certificate when the file has none) is added with its key, replacing
// an existing copy. check_can_receive is checked before anything is added or
// any credential store is asked; an expired certificate is added all the
// same, with its key, so that it still opens the documents made for it, and
// the answer is CertificateExpired.
// CertificateP12PasswordError, CertificateP12ParseError (also for a file asking
// for more key derivation than cert::kMaxPkcs12Iterations), CertificateImport,
// CertificateX509ParseError, CertificateExpired, CertificateCheckingUsage,
// CertificateNoCommonName, or CertificateAlgorithmNotSupported for an RSA
// exponent that is even or below 3.
Result<CertificateIdentity> import_pfx(const SystemStoreHandle& store, std::span<const std::uint8_t> pkcs12,
                                       std::string_view password);
// A certificate alone; has_key is always false in the answer.
// CertificateX509ParseError, CertificateExpired, CertificateImport,
// CertificateCheckingUsage, CertificateNoCommonName or
// CertificateAlgorithmNotSupported, as for import_pfx.
Result<CertificateIdentity> import_der_certificate(const SystemStoreHandle& store, std::span<const std::uint8_t> der);

}  // namespace tavrin
