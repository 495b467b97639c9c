#include "gui/commands/encrypt_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

#include "crypto/aead.hpp"
#include "crypto/ciphers.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "document/pipeline.hpp"
#include "format/tavrin_doc.hpp"
#include "gui/commands/key_setup.hpp"
#include "gui/commands/output_file.hpp"
#include "gui/commands/output_naming.hpp"
#include "gui/commands/path_text.hpp"
#include "gui/commands/settings_commands.hpp"
#include "util/base64.hpp"
#include "util/private_folder.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempDocumentStemFallback = "corvalen_file";

EncryptResult make_encrypt_error(CommandError e) {
    EncryptResult r;
    r.errorKey = std::move(e.key);
    r.errorMessage = std::move(e.message);
    return r;
}

EncryptResult error_of(const tavrin::TavrinError& e) { return make_encrypt_error(command_error_of(e)); }

std::string io_text(const std::error_code& ec) { return tavrin::convert_io_error(ec).text(); }

// Refuses inputs whose document could not be opened again: a chunked header
// beyond the loader's scan window, or a zip entry above what extraction takes.
std::optional<tavrin::TavrinError> check_document_size(const tavrin::TavrinDoc& doc, std::uint64_t length, bool zip) {
    if (length <= tavrin::kOnePieceLimit) return std::nullopt;
    auto header = tavrin::chunked_header_length(doc, length);
    if (!header || (zip && *header + length > MAX_CRY_ENTRY_SIZE))
        return tavrin::TavrinError(tavrin::ErrorKind::FileSizeTooBig);
    return std::nullopt;
}

// A private folder under the system temporary folder for the document that
// goes into the archive, removed with the object (and on a signal, or by the
// next run when this one is killed).
std::expected<tavrin::PrivateFolder, std::string> make_temp_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(io_text(ec));
    auto made = tavrin::PrivateFolder::create(base);
    if (!made) return std::unexpected(io_text(made.error()));
    return std::move(*made);
}

std::string temp_document_name(const fs::path& output_path) {
    std::string last = output_path.filename().string();
    std::string stem = last.empty() ? std::string() : split_file_name(last).stem;
    if (stem.empty() || !tavrin::is_valid_utf8(stem)) stem = kTempDocumentStemFallback;
    return stem + ".cry";
}

// Packs the document `cry` (in the private folder) beside `target` under the
// entry name for `target` and moves the archive into place. EEXIST (as the
// error number) when `replace` is off and the name is taken. The document
// stays, so the next name can be tried.
std::expected<void, std::pair<int, std::string>> write_zip(const fs::path& cry, const fs::path& target, bool replace) {
    // The archive is built in a temporary file beside the target.
    auto archive = OutputFile::create_in(parent_folder(target));
    if (!archive) return std::unexpected(std::pair{0, io_text(archive.error())});
    auto zipped = zip_cry_file_into(cry, temp_document_name(target), archive->file());
    if (!zipped) return std::unexpected(std::pair{0, zipped.error()});
    if (auto ec = archive->file().commit_to(target, replace)) {
        int err = ec.category() == std::system_category() ? ec.value() : 0;
        return std::unexpected(std::pair{err, io_text(ec)});
    }
    return {};
}

}  // namespace

CommandResult<EncryptResult> encrypt_file_body(const AppHandle& app, const std::string& file_path,
                                               const std::optional<std::string>& output_path,
                                               const std::optional<CertificateParams>& certificate_params,
                                               const std::string& encryption_mode) {
    const fs::path input(file_path);
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return make_encrypt_error({"fileNotFound", "File not found"});
    // The input first, then the settings: a folder, a device or an unreadable
    // file is refused before anything else happens.
    // A pipe would hold the task at its open for ever: regular files only.
    auto regular = tavrin::open_regular_file(input);
    if (!regular) return make_encrypt_error({"failedToRead", io_text(regular.error())});
    auto in = tavrin::PlainInput::open(tavrin::path_of_open_file(*regular));
    if (!in) return make_encrypt_error({"failedToRead", io_text(in.error())});

    auto loaded = get_settings(app);
    VeduzSettings settings =
        loaded && loaded->success && loaded->settings ? *loaded->settings : create_default_veduz_settings();
    const tavrin::Kdf kdf = settings.pbkdfAlgo == tavrin::kKdfPbkdf2 ? tavrin::Kdf::Pbkdf2 : tavrin::Kdf::Argon2id;
    const bool zip = settings.encryptedFileFormat == "zip";
    const bool certificate_mode = encryption_mode == tavrin::kModeCertificate;
    // A setting naming no cipher seals with AES-256-GCM.
    const tavrin::AeadCipher cipher = tavrin::cipher_named(settings.cipherAlgo).value_or(tavrin::AeadCipher::AesGcm);
    // One the linked OpenSSL lacks fails here, never sealing with another.
    if (!tavrin::cipher_available(cipher))
        return make_encrypt_error(
            {"encryptionFailed", std::string(tavrin::cipher_row(cipher).label) + " is not available on this system"});

    // The document records what was actually used, so it always opens again.
    tavrin::TavrinDoc doc;
    doc.version = std::string(tavrin::kDocumentVersion);
    doc.fileName = tavrin::document_file_name(input);
    doc.cipherAlgo = std::string(tavrin::cipher_id(cipher));
    doc.encryptionMode = std::string(certificate_mode ? tavrin::kModeCertificate : tavrin::kModePassword);
    if (!certificate_mode) {
        doc.salt = std::string(tavrin::base64_encoded_length(tavrin::kSaltLength), 'A');
        doc.pbkdf = tavrin::pbkdf_record(kdf);
    }

    // A regular file's size already tells whether its document could be
    // opened again (the wrapped keys add more below).
    const auto known = in->known_size();
    if (known) {
        tavrin::TavrinDoc probe = doc;
        if (certificate_mode) probe.kewc = tavrin::KewcConfig{};
        if (auto e = check_document_size(probe, *known, zip)) return error_of(*e);
    }

    tavrin::SecretBytes key;
    tavrin::SecretString password;
    if (certificate_mode) {
        auto wrapped = wrap_content_key(settings, certificate_params);
        if (!wrapped) return make_encrypt_error(wrapped.error());
        key = std::move(wrapped->content_key);
        doc.kewc = std::move(wrapped->kewc);
    } else {
        password = tavrin::generate_password();
        auto salt = tavrin::generate_salt();
        auto derived = tavrin::derive_document_key(kdf, password.bytes(), salt);
        if (!derived) return error_of(derived.error());
        key = std::move(*derived);
        doc.salt = tavrin::base64_encode(salt);
    }
    if (known) {
        if (auto e = check_document_size(doc, *known, zip)) return error_of(*e);
    }

    const fs::path folder = output_path ? parent_folder(fs::path(*output_path)) : parent_folder(input);
    const auto candidates = output_path ? std::vector<fs::path>{fs::path(*output_path)}
                                        : encrypted_output_candidates(folder, doc.fileName, zip, naming_time_stamp());
    tavrin::PrivateFolder temp;
    tavrin::OutputPlan plan;
    if (zip) {
        auto made = make_temp_folder();
        if (!made) return make_encrypt_error({"encryptionFailed", made.error()});
        temp = std::move(*made);
        const fs::path document = temp.path() / temp_document_name(candidates.front());
        temp.list(document);
        plan = tavrin::output_to(document, true);
    } else {
        plan.folder = folder;
        plan.commit = [&](tavrin::AtomicFile& file) -> std::expected<fs::path, std::error_code> {
            if (!output_path) return commit_first_free(file, candidates);
            if (auto ec = file.commit_to(candidates.front(), true)) return std::unexpected(ec);
            return candidates.front();
        };
    }

    auto sealed = tavrin::seal_document(*in, std::move(doc), cipher, key, plan);
    if (!sealed) {
        const auto& e = sealed.error().error;
        switch (e.step) {
            case tavrin::Step::ReadInput:
                return make_encrypt_error({"failedToRead", io_text(e.io)});
            case tavrin::Step::TooLarge:
            case tavrin::Step::Seal:
                return error_of(e.error);
            case tavrin::Step::Render:
                if (e.error == tavrin::ErrorKind::FileSizeTooBig) return error_of(e.error);
                return std::unexpected(tavrin::format_error_message(e.error));
            default:
                return make_encrypt_error({"encryptionFailed", io_text(e.io)});
        }
    }

    fs::path written;
    if (zip) {
        const fs::path cry = sealed->path;
        // A stream's length is known only now.
        std::error_code size_ec;
        if (fs::file_size(cry, size_ec) > MAX_CRY_ENTRY_SIZE && !size_ec)
            return error_of(tavrin::ErrorKind::FileSizeTooBig);
        std::string failure = io_text(std::make_error_code(std::errc::file_exists));
        for (const auto& candidate : candidates) {
            if (!output_path && output_name_taken(candidate)) continue;
            auto done = write_zip(cry, candidate, output_path.has_value());
            if (done) {
                written = candidate;
                break;
            }
            failure = done.error().second;
            if (done.error().first != EEXIST) break;
        }
        if (written.empty()) return make_encrypt_error({"encryptionFailed", failure});
    } else {
        written = sealed->path;
    }

    EncryptResult r;
    r.success = true;
    r.outputPath = path_text(written);
    r.password = certificate_mode ? std::string() : password.expose_copy();
    return r;
}

}  // namespace corvalen::gui
