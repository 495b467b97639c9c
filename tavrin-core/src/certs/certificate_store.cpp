/*
 * Serves certificate listings, searches and key operations from a folder, and opens that folder as
 * a store. Each listing enumerates the folder again and drops what fails its tests, and most
 * searches are a first match over a listing, so they inherit its filters. Identity listings
 * require a stored private key and keep duplicates, while store listings keep one certificate per
 * serial number and merely note whether it has a key. The open functions build a handle first and
 * then move it into the store object, which holds it until destruction.
 */
#include "certs/certificate_store.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <unordered_set>

#include "certs/store_folder.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// An empty HOME counts as unset. The password database is then asked for the effective user, and
// an empty path means that neither source gave a folder.
fs::path home_folder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// Listed only with a common name, the half of a recipient's name besides the
// serial number, and with every name read as text.
std::optional<CertificateDetail> listed_detail(const std::vector<std::uint8_t>& der) {
    auto detail = read_certificate_detail(der);
    if (!detail || detail->commonName.empty()) return std::nullopt;
    return detail;
}

// Without an open folder the listings are empty, the searches find nothing and unlock_keys returns
// a default Status.
class FolderCertificateStore final : public CertificateStore {
public:
    explicit FolderCertificateStore(SystemStoreHandle handle) : handle_(std::move(handle)) {}
    ~FolderCertificateStore() override { close_certificate_store(handle_); }

    // Drops the complete flag and the problem, so an unreadable store looks like an empty one
    // here; the checked form tells them apart.
    std::vector<CertificateIdentity> list_identities(KeyUsageMode mode) override {
        return list_identities_checked(mode).identities;
    }

    IdentityListing list_identities_checked(KeyUsageMode mode) override { return identities(mode, false); }

    IdentityListing list_decryption_identities(KeyUsageMode mode) override { return identities(mode, true); }

    Result<CertificateIdentity> find_decryption_identity(std::string_view serial,
                                                         std::string_view common_name) override {
        auto listing = list_decryption_identities(KeyUsageMode::Encryption);
        // The elements are not const, so the match is moved out of the local listing instead of
        // copied. A match is returned even when the listing is incomplete.
        for (auto& c : listing.identities) {
            if (c.detail.serialNumber == serial && c.detail.commonName == common_name) return std::move(c);
        }
        // A store that could not be read is not one without the identity.
        if (listing.problem && listing.problem->kind() == ErrorKind::Io) return fail(*listing.problem);
        // A problem of a kind other than Io also ends here, so this answer does not prove that
        // every key could be checked.
        return fail(ErrorKind::CertificateNotFound);
    }

    bool holds_expired(std::string_view serial, std::string_view common_name) override {
        const auto* folder = handle_.folder();
        if (!folder) return false;
        const auto now = folder->now();
        auto contexts = folder->enumerate();
        // A store that cannot be read answers false, the same as one without such a certificate.
        if (!contexts) return false;
        for (auto& context : *contexts) {
            auto detail = listed_detail(context->der);
            if (!detail || detail->serialNumber != serial || detail->commonName != common_name) continue;
            // Only the expired answer counts, not another failure of the check. The loop goes on
            // after a certificate that is still valid, since a later one may share its serial
            // number and name.
            auto valid = check_not_expired(context->der, now);
            if (!valid && valid.error() == ErrorKind::CertificateExpired) return true;
        }
        return false;
    }

    // Certificates with a stored key, usable or locked; expired ones only when asked for.
    IdentityListing identities(KeyUsageMode mode, bool expired_too) {
        IdentityListing out;
        const auto* folder = handle_.folder();
        if (!folder) return out;
        // Taken once, so that all certificates in one listing are judged against the same moment.
        const auto now = folder->now();
        auto contexts = folder->enumerate();
        if (!contexts) {
            out.complete = false;
            out.problem = std::move(contexts.error());
            return out;
        }
        for (auto& context : *contexts) {
            PrivateKeyCheck key = check_private_key(context);
            // One unreachable key marks the listing incomplete but does not end it, and only the
            // first reason is kept. This comes before the expiry and usage tests, so a certificate
            // they would drop can still clear the flag.
            if (key.state == PrivateKeyState::Unreachable) {
                out.complete = false;
                if (!out.problem) out.problem = std::move(key.problem);
            }
            if (key.state != PrivateKeyState::Usable && key.state != PrivateKeyState::Locked) continue;
            std::vector<std::uint8_t> der = context->der;
            // With expired_too the check is not run at all; without it, any failure of the check
            // drops the certificate, not just expiry.
            if (!expired_too && !check_not_expired(der, now)) continue;
            if (!check_key_usage(der, mode)) continue;
            auto detail = listed_detail(der);
            if (!detail) continue;
            const bool locked = key.state == PrivateKeyState::Locked;
            // Both states that get this far mean a stored key, so has_key is true for either: a
            // locked key gives true and true, a usable one true and false.
            out.identities.push_back({std::move(der), std::move(*detail), std::move(context), true, locked});
        }
        return out;
    }

    std::vector<CertificateIdentity> list_store_certificates(KeyUsageMode mode) override {
        auto listed = list_store_certificates_checked(mode);
        return listed ? std::move(*listed) : std::vector<CertificateIdentity>{};
    }

    Result<std::vector<CertificateIdentity>> list_store_certificates_checked(KeyUsageMode mode) override {
        std::vector<CertificateIdentity> out;
        const auto* folder = handle_.folder();
        // A closed handle gives an empty list as a success; only a failed enumeration is an error.
        if (!folder) return out;
        const auto now = folder->now();
        std::unordered_set<std::string> serials;
        auto contexts = folder->enumerate();
        if (!contexts) return fail(contexts.error());
        for (auto& context : *contexts) {
            std::vector<std::uint8_t> der = context->der;
            if (!check_not_expired(der, now)) continue;
            auto detail = listed_detail(der);
            if (!detail) continue;
            // The serial number alone decides, whatever the name. Of three certificates with one
            // serial, the first expired and the other two acceptable, only the second is listed:
            // the first was skipped before its serial was recorded.
            if (serials.contains(detail->serialNumber)) continue;
            // A certificate refused here does not hide a later one with its serial.
            if (!check_key_usage(der, mode)) continue;
            // The serial is recorded before detail is moved from below, and the key is looked up
            // while context is still held.
            serials.insert(detail->serialNumber);
            bool key = has_private_key(context);
            out.push_back({std::move(der), std::move(*detail), std::move(context), key});
        }
        return out;
    }

    Result<CertificateIdentity> find_certificate(std::string_view serial, std::string_view common_name) override {
        // An expired certificate, or one refused for encryption, is therefore CertificateNotFound;
        // holds_expired can tell the first case.
        auto listed = list_store_certificates_checked(KeyUsageMode::Encryption);
        if (!listed) return fail(listed.error());
        for (auto& c : *listed) {
            if (c.detail.serialNumber == serial && c.detail.commonName == common_name) return std::move(c);
        }
        return fail(ErrorKind::CertificateNotFound);
    }

    Result<std::vector<std::uint8_t>> encrypt_for_certificate(const CertificateIdentity& identity,
                                                              std::span<const std::uint8_t> data) override {
        // The qualified name is needed: unqualified, the call would find this member again and
        // recurse.
        return tavrin::encrypt_for_certificate(identity, data);
    }

    Result<std::vector<std::uint8_t>> decrypt_with_identity(const CertificateIdentity& identity,
                                                            std::span<const std::uint8_t> data) override {
        return tavrin::decrypt_with_identity(identity, data);
    }

    Result<CertificateIdentity> find_identity(std::string_view serial, std::string_view common_name,
                                              std::optional<std::string_view>) override {
        // Differs from find_decryption_identity in leaving out expired certificates.
        auto listing = list_identities_checked(KeyUsageMode::Encryption);
        for (auto& c : listing.identities) {
            if (c.detail.serialNumber == serial && c.detail.commonName == common_name) return std::move(c);
        }
        // A store that could not be read is not one without the identity.
        if (listing.problem && listing.problem->kind() == ErrorKind::Io) return fail(*listing.problem);
        return fail(ErrorKind::CertificateNotFound);
    }

    Status unlock_keys() override {
        const auto* folder = handle_.folder();
        return folder ? folder->unlock_keys() : Status{};
    }

private:
    SystemStoreHandle handle_;
};

}  // namespace

fs::path default_certificate_folder() {
    fs::path base;
    // An empty value is not absolute either, so it takes the fallback: with HOME set to /home/u
    // the base becomes /home/u/.local/share.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && fs::path(x).is_absolute()) {
        base = x;
    } else {
        fs::path home = home_folder();
        // Going on with an empty home would give a relative path that depends on the working
        // directory.
        if (home.empty()) return {};
        base = home / ".local" / "share";
    }
    return base / std::string(kApplicationId) / "certificates";
}

Result<SystemStoreHandle> open_my_store() { return open_my_store(default_certificate_folder()); }

Result<SystemStoreHandle> open_my_store(const fs::path& folder, NowFunction now) {
    auto opened = cert::StoreFolder::open(folder, std::move(now));
    if (!opened) return fail(opened.error());
    return SystemStoreHandle(std::move(*opened));
}

// Gives up only this handle's share of the folder; another holder keeps it alive.
void close_certificate_store(SystemStoreHandle& store) { store.close(); }

void free_certificate_context(CertificateContext& context) { context.reset(); }

Result<std::unique_ptr<CertificateStore>> open_certificate_store() {
    return open_certificate_store(default_certificate_folder());
}

Result<std::unique_ptr<CertificateStore>> open_certificate_store(const fs::path& folder, NowFunction now) {
    auto handle = open_my_store(folder, std::move(now));
    if (!handle) return fail(handle.error());
    // The store object takes over the handle and closes it in its destructor.
    return std::unique_ptr<CertificateStore>(std::make_unique<FolderCertificateStore>(std::move(*handle)));
}

}  // namespace tavrin
