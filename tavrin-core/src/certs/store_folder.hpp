#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "certs/certificate_detail.hpp"
#include "certs/ossl.hpp"
#include "util/error.hpp"

namespace tavrin::cert {

class StoreFolder;

// One certificate as read from a store folder. Immutable; shared by every
// identity that refers to it.
struct CertContext {
    std::vector<std::uint8_t> der;
    std::string thumbprint;  // SHA-256 of der, lowercase hex
    std::shared_ptr<const StoreFolder> store;
};

// A store kept in one folder:
//   <16-digit sequence>-<thumbprint>.der   one per certificate, in order of addition
//   <thumbprint>.key                       its private key, AES-256-GCM encrypted
//   .store-id                              names the key-encryption key in the credential store
//   .lock                                  serialises writers
// Every file is written to a temporary name and renamed, so readers never see
// half an entry; readers take no lock.
class StoreFolder : public std::enable_shared_from_this<StoreFolder> {
public:
    static Result<std::shared_ptr<StoreFolder>> open(const std::filesystem::path& dir, NowFunction now);

    const std::filesystem::path& dir() const { return dir_; }
    Clock::time_point now() const { return now_ ? now_() : Clock::now(); }

    // Io when the folder or an entry in it cannot be read.
    Result<std::vector<CertificateContext>> enumerate() const;
    // Adds a certificate, or replaces the entry with the same thumbprint in
    // its place. With `key`, the key is stored first, so a reader never sees
    // the certificate before its key. Failure: CertificateImport.
    Result<CertificateContext> add(std::span<const std::uint8_t> der, EVP_PKEY* key) const;
    // Never asks the user: null when the key is absent or cannot be opened.
    EvpPkeyPtr load_private_key(const CertContext& context) const;
    // As load_private_key, and says why a stored key gave none: KeyringLocked
    // (its key-encryption entry is there but locked), KeyringTimeout,
    // KeyringUnavailable, CertificateKeyStoreDamaged (store id or entry
    // missing or damaged), or Io (key file or store id there but unreadable).
    // No problem when the certificate has no stored key or its key file does
    // not open.
    struct KeyLookup {
        EvpPkeyPtr key;
        std::optional<TavrinError> problem;
    };
    KeyLookup lookup_private_key(const CertContext& context) const;
    // Asks the user once to unlock the key-encryption entry when it is
    // locked, so that the lookups that follow need no prompt. KeyringLocked
    // when it stays locked; success when there is no entry.
    Status unlock_keys() const;

    // The credential-store service under which key-encryption keys are kept.
    static std::string credential_service();
    // The account of this folder's key-encryption key; empty before the first key.
    std::string store_id() const;

private:
    StoreFolder(std::filesystem::path dir, NowFunction now) : dir_(std::move(dir)), now_(std::move(now)) {}
    CertificateContext make_context(std::vector<std::uint8_t> der, std::string thumbprint) const;

    std::filesystem::path dir_;
    NowFunction now_;
};

}  // namespace tavrin::cert
