#include "gui/commands/encrypt_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <new>

#include "crypto/aead.hpp"
#include "crypto/ciphers.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "document/pipeline.hpp"
#include "format/tavrin_doc.hpp"
#include "gui/commands/encrypted_output.hpp"
#include "gui/commands/key_setup.hpp"
#include "gui/commands/path_text.hpp"
#include "gui/commands/settings_commands.hpp"
#include "util/base64.hpp"
#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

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

// ---- choose ----------------------------------------------------------------

struct EncryptChoice {
    tavrin::UniqueFd regular;  // keeps the input's path of the open file valid
    tavrin::PlainInput input;
    VeduzSettings settings;
    tavrin::Kdf kdf;
    tavrin::AeadCipher cipher;
    bool zip;
    bool certificate_mode;
    tavrin::TavrinDoc doc;  // the document's record, its keys still to come
};

// The input, then the settings: a folder, a device or an unreadable file is
// refused before anything else happens, and an input whose document could
// never be opened again before any key is made.
std::expected<EncryptChoice, EncryptResult> choose_encryption(const AppHandle& app, const fs::path& input,
                                                              const std::string& encryption_mode) {
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0) return std::unexpected(make_encrypt_error({"fileNotFound", "File not found"}));
    // A pipe would hold the task at its open for ever: regular files only.
    auto regular = tavrin::open_regular_file(input);
    if (!regular) return std::unexpected(make_encrypt_error({"failedToRead", io_text(regular.error())}));
    auto in = tavrin::PlainInput::open(tavrin::path_of_open_file(*regular));
    if (!in) return std::unexpected(make_encrypt_error({"failedToRead", io_text(in.error())}));

    // Settings that could not be read are never replaced by the defaults:
    // the document would not be what the user chose.
    auto loaded = settings_for_encryption(app);
    if (!loaded) return std::unexpected(error_of(loaded.error()));
    VeduzSettings settings = std::move(*loaded);
    const tavrin::Kdf kdf = settings.pbkdfAlgo == tavrin::kKdfPbkdf2 ? tavrin::Kdf::Pbkdf2 : tavrin::Kdf::Argon2id;
    const bool zip = settings.encryptedFileFormat == "zip";
    const bool certificate_mode = encryption_mode == tavrin::kModeCertificate;
    // A setting naming no cipher seals with AES-256-GCM.
    const tavrin::AeadCipher cipher = tavrin::cipher_named(settings.cipherAlgo).value_or(tavrin::AeadCipher::AesGcm);
    // One the linked OpenSSL lacks fails here, never sealing with another.
    if (!tavrin::cipher_available(cipher))
        return std::unexpected(make_encrypt_error(
            {"encryptionFailed", std::string(tavrin::cipher_row(cipher).label) + " is not available on this system"}));

    // The document records what was actually used, so it always opens again.
    tavrin::TavrinDoc doc;
    doc.version = std::string(tavrin::kDocumentVersion);
    doc.fileName = tavrin::document_file_name(input);
    doc.cipherAlgo = std::string(tavrin::cipher_id(cipher));
    doc.encryptionMode = std::string(certificate_mode ? tavrin::kModeCertificate : tavrin::kModePassword);
    if (!certificate_mode) {
        // A salt of its encoded length, for sizing; the real one comes with the key.
        doc.salt = std::string(tavrin::base64_encoded_length(tavrin::kSaltLength), 'A');
        doc.pbkdf = tavrin::pbkdf_record(kdf);
    }

    // A regular file's size already tells whether its document could be
    // opened again (the wrapped keys add more, checked with them).
    if (const auto known = in->known_size()) {
        tavrin::TavrinDoc probe = doc;
        if (certificate_mode) probe.kewc = tavrin::KewcConfig{};
        if (auto e = check_document_size(probe, *known, zip)) return std::unexpected(error_of(*e));
    }
    return EncryptChoice{std::move(*regular), std::move(*in), std::move(settings), kdf, cipher, zip,
                         certificate_mode,    std::move(doc)};
}

// ---- prepare keys ----------------------------------------------------------

struct DocumentKeys {
    tavrin::SecretBytes key;
    tavrin::SecretString password;  // empty in certificate mode
};

// The content key, wrapped for the recipient and the sender or derived from a
// fresh password, with what the document records of it.
std::expected<DocumentKeys, EncryptResult> prepare_keys(EncryptChoice& choice,
                                                        const std::optional<CertificateParams>& certificate_params) {
    DocumentKeys keys;
    if (choice.certificate_mode) {
        auto wrapped = wrap_content_key(choice.settings, certificate_params);
        if (!wrapped) return std::unexpected(make_encrypt_error(wrapped.error()));
        keys.key = std::move(wrapped->content_key);
        choice.doc.kewc = std::move(wrapped->kewc);
    } else {
        keys.password = tavrin::generate_password();
        auto salt = tavrin::generate_salt();
        auto derived = tavrin::derive_document_key(choice.kdf, keys.password.bytes(), salt);
        if (!derived) return std::unexpected(error_of(derived.error()));
        keys.key = std::move(*derived);
        choice.doc.salt = tavrin::base64_encode(salt);
    }
    if (const auto known = choice.input.known_size()) {
        if (auto e = check_document_size(choice.doc, *known, choice.zip)) return std::unexpected(error_of(*e));
    }
    return keys;
}

// ---- map errors ------------------------------------------------------------

CommandResult<EncryptResult> seal_failure(const tavrin::SealFailure& failure) {
    const auto& e = failure.error;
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

}  // namespace

// Chooses, prepares the keys, plans the output, seals and writes; each step
// answers in the page's error keys.
CommandResult<EncryptResult> encrypt_file_body(const AppHandle& app, const std::string& file_path,
                                               const std::optional<std::string>& output_path,
                                               const std::optional<CertificateParams>& certificate_params,
                                               const std::string& encryption_mode) {
    const fs::path input(file_path);
    auto choice = choose_encryption(app, input, encryption_mode);
    if (!choice) return std::move(choice.error());
    auto keys = prepare_keys(*choice, certificate_params);
    if (!keys) return std::move(keys.error());
    auto output = plan_encrypted_output(input, output_path, choice->doc.fileName, choice->zip);
    if (!output) return make_encrypt_error({"encryptionFailed", output.error()});

    auto sealed = tavrin::seal_document(choice->input, std::move(choice->doc), choice->cipher, keys->key, output->plan);
    if (!sealed) return seal_failure(sealed.error());
    auto written = finish_encrypted_output(*output, sealed->path);
    if (!written) return make_encrypt_error(std::move(written.error()));

    EncryptResult r;
    r.success = true;
    r.outputPath = path_text(*written);
    if (!choice->certificate_mode) r.password.assign(keys->password.view());  // no temporary copy
    return r;
}

}  // namespace corvalen::gui
