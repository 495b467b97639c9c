// The certificate list and import commands over the personal store.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "certs/certificate_store.hpp"
#include "gui/commands/certificate_commands.hpp"
#include "gui/commands/pem.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"

namespace corvalen::gui {
namespace {

using tavrin::CertificateIdentity;
using tavrin::TavrinError;

// The whole file: ReadingFileContent when it cannot be read (missing, no
// access, not a regular file; the system's reason is not reported),
// FileSizeTooBig before anything is read when it is larger than any
// certificate file.
tavrin::Result<std::vector<std::uint8_t>> read_certificate_file(const std::string& path) {
    auto opened = tavrin::open_regular_file(path);
    if (!opened) return tavrin::fail(tavrin::ErrorKind::ReadingFileContent);
    const tavrin::UniqueFd file = std::move(*opened);
    const int fd = file.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return tavrin::fail(tavrin::ErrorKind::ReadingFileContent);
    constexpr std::size_t kMax = tavrin::kMaxCertificateFileSize;
    if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > kMax)
        return tavrin::fail(tavrin::ErrorKind::FileSizeTooBig);
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tavrin::fail(tavrin::ErrorKind::ReadingFileContent);
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (data.size() + static_cast<std::size_t>(n) > kMax) return tavrin::fail(tavrin::ErrorKind::FileSizeTooBig);
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

CertificateResult import_failure(const TavrinError& e) {
    return CertificateResult{false, std::nullopt, std::string(tavrin::get_error_key(e))};
}

// A store that cannot be opened or read is a failed listing, never an empty
// one: the page shows why.
CertificateListResult listing_failed() {
    return CertificateListResult{false, {}, std::string(tavrin::get_error_key(tavrin::ErrorKind::CertificateImport))};
}

CertificateResult answer_import(tavrin::Result<CertificateIdentity> imported) {
    if (!imported) return import_failure(imported.error());
    CertificateResult result{true, std::move(imported->detail), std::nullopt};
    tavrin::free_certificate_context(imported->context);
    return result;
}

}  // namespace

CommandResult<CertificateListResult> list_certificates() {
    auto store = tavrin::open_certificate_store();
    if (!store) return listing_failed();
    auto entries = (*store)->list_store_certificates_checked(tavrin::KeyUsageMode::Encryption);
    if (!entries) return listing_failed();
    CertificateListResult result{true, {}, std::nullopt};
    result.certificates.reserve(entries->size());
    for (CertificateIdentity& entry : *entries) {
        result.certificates.push_back({std::move(entry.detail)});
        tavrin::free_certificate_context(entry.context);
    }
    return result;
}

// Locked keys are listed and marked; keys out of reach (no keyring, a damaged
// key-encryption entry) make the answer a failure that names why, with the
// identities that could be had.
CommandResult<CertificateListResult> list_identity_certificates() {
    auto store = tavrin::open_certificate_store();
    if (!store) return listing_failed();
    tavrin::IdentityListing listing = (*store)->list_identities_checked(tavrin::KeyUsageMode::Encryption);
    if (listing.problem && listing.problem->kind() == tavrin::ErrorKind::Io) return listing_failed();
    CertificateListResult result{!listing.problem, {}, std::nullopt};
    if (listing.problem) result.errorKey = std::string(tavrin::get_error_key(*listing.problem));
    result.certificates.reserve(listing.identities.size());
    for (CertificateIdentity& entry : listing.identities) {
        result.certificates.push_back({std::move(entry.detail), entry.key_locked});
        tavrin::free_certificate_context(entry.context);
    }
    return result;
}

CommandResult<CertificateResult> import_certificate(const std::string& file_path) {
    const auto bytes = read_certificate_file(file_path);
    if (!bytes) return import_failure(bytes.error());
    const auto der = certificate_file_to_der(*bytes);
    if (!der) return import_failure(der.error());
    auto store = tavrin::open_my_store();
    if (!store) return import_failure(store.error());
    CertificateResult result = answer_import(tavrin::import_der_certificate(*store, *der));
    tavrin::close_certificate_store(*store);
    return result;
}

CommandResult<CertificateResult> import_p12_certificate(const std::string& file_path, const std::string& password) {
    const auto bytes = read_certificate_file(file_path);
    if (!bytes) return import_failure(bytes.error());
    auto store = tavrin::open_my_store();
    if (!store) return import_failure(store.error());
    CertificateResult result = answer_import(tavrin::import_pfx(*store, *bytes, password));
    tavrin::close_certificate_store(*store);
    return result;
}

}  // namespace corvalen::gui
