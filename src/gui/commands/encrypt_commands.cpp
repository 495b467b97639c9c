#include "gui/commands/encrypt_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>

#include "crypto/aead.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "format/tavrin_doc.hpp"
#include "gui/commands/key_setup.hpp"
#include "gui/commands/output_file.hpp"
#include "gui/commands/output_naming.hpp"
#include "gui/commands/path_text.hpp"
#include "gui/commands/settings_commands.hpp"
#include "util/base64.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempDocumentStemFallback = "corvalen_file";
// Documents record the Argon2id memory as its base-2 logarithm in KiB.
constexpr std::uint32_t kArgon2MemoryCostLog2 = 12;
static_assert(1u << kArgon2MemoryCostLog2 == tavrin::kArgon2MemoryKiB);

EncryptResult make_encrypt_error(CommandError e) {
    EncryptResult r;
    r.errorKey = std::move(e.key);
    r.errorMessage = std::move(e.message);
    return r;
}

EncryptResult error_of(const tavrin::TavrinError& e) { return make_encrypt_error(command_error_of(e)); }

std::string io_text(int err) { return tavrin::convert_io_error(err).text(); }
std::string io_text(const std::error_code& ec) { return tavrin::convert_io_error(ec).text(); }

// Reads the whole file into wiped memory.
std::expected<tavrin::SecretBytes, std::string> read_whole(const fs::path& path) {
    tavrin::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.ok()) return std::unexpected(io_text(errno));
    const int fd = file.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(io_text(errno));
    tavrin::SecretBytes data;
    try {
        // One byte more than the size, so the read that sees the end needs no
        // growth; growing would copy (and for a big file double) the buffer.
        data.resize(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 1048576);
        std::size_t used = 0;
        for (;;) {
            if (used == data.size()) data.resize(data.size() * 2);
            ssize_t n = ::read(fd, data.data() + used, data.size() - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(io_text(errno));
            }
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        data.resize(used);
    } catch (const std::bad_alloc&) {
        return std::unexpected(io_text(ENOMEM));
    } catch (const std::length_error&) {
        return std::unexpected(io_text(ENOMEM));
    }
    return data;
}

// The streaming document for `length` input bytes with stand-in tags and
// nonce of their final lengths, to learn the header size before any work.
tavrin::TavrinDoc streaming_template(tavrin::TavrinDoc doc, std::uint64_t length) {
    doc.keyNonce = std::string(16, 'A');
    doc.keyTag.clear();
    doc.content.clear();
    doc.streamingMode = true;
    doc.chunkSize = static_cast<std::int32_t>(tavrin::kChunkSize);
    doc.chunkTags =
        std::vector<std::string>((length + tavrin::kChunkSize - 1) / tavrin::kChunkSize, std::string(24, 'A'));
    return doc;
}

// Refuses inputs whose document could not be opened again: a chunked header
// beyond the loader's scan window, or a zip entry above what extraction takes.
std::optional<tavrin::TavrinError> check_document_size(const tavrin::TavrinDoc& doc, std::uint64_t length, bool zip) {
    if (length <= tavrin::kOnePieceLimit) return std::nullopt;
    auto header = tavrin::render_document(streaming_template(doc, length));
    if (!header) return header.error();
    if (zip && header->size() + length > MAX_CRY_ENTRY_SIZE)
        return tavrin::TavrinError(tavrin::ErrorKind::FileSizeTooBig);
    return std::nullopt;
}

// A private folder under the system temporary folder, removed with the object.
class PrivateTempFolder {
public:
    static std::expected<PrivateTempFolder, std::string> create() {
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) return std::unexpected(io_text(ec));
        std::string pattern = (base / "corvalen-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(io_text(errno));  // mode 0700
        return PrivateTempFolder(fs::path(pattern));
    }
    PrivateTempFolder(PrivateTempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    PrivateTempFolder& operator=(PrivateTempFolder&&) = delete;
    ~PrivateTempFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit PrivateTempFolder(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

std::string temp_document_name(const fs::path& output_path) {
    std::string last = output_path.filename().string();
    std::string stem = last.empty() ? std::string() : split_file_name(last).stem;
    if (stem.empty() || !tavrin::is_valid_utf8(stem)) stem = kTempDocumentStemFallback;
    return stem + ".cry";
}

// Writes the document into the private folder under the entry name for
// `target`, packs it beside `target` and moves the archive into place.
// EEXIST (as the error number) when `replace` is off and the name is taken.
std::expected<void, std::pair<int, std::string>> write_zip(const PrivateTempFolder& folder, const std::string& header,
                                                           std::span<const std::uint8_t> payload,
                                                           const fs::path& target, bool replace) {
    fs::path cry = folder.path() / temp_document_name(target);
    {
        auto doc_file = OutputFile::create_in(folder.path());
        if (!doc_file) return std::unexpected(std::pair{0, io_text(doc_file.error())});
        std::error_code ec = doc_file->write(header);
        if (!ec) ec = doc_file->write(payload);
        if (!ec) ec = doc_file->commit_replace(cry);
        if (ec) return std::unexpected(std::pair{0, io_text(ec)});
    }
    std::error_code ignored;

    // The archive is built in a temporary file beside the target.
    auto archive = OutputFile::create_in(parent_folder(target));
    if (!archive) {
        fs::remove(cry, ignored);
        return std::unexpected(std::pair{0, io_text(archive.error())});
    }
    auto zipped = zip_cry_file_into(cry, archive->file());
    fs::remove(cry, ignored);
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

    const bool certificate_mode = encryption_mode == tavrin::kModeCertificate;
    // The document records what was actually used, so it always opens again.
    auto document_for = [&](bool chacha, bool pbkdf2) {
        tavrin::TavrinDoc doc;
        doc.version = std::string(tavrin::kDocumentVersion);
        doc.fileName = tavrin::document_file_name(input);
        doc.cipherAlgo = std::string(chacha ? tavrin::kCipherChaCha20 : tavrin::kCipherAesGcm);
        doc.encryptionMode = std::string(certificate_mode ? tavrin::kModeCertificate : tavrin::kModePassword);
        if (!certificate_mode) {
            doc.salt = std::string(24, 'A');
            doc.pbkdf = pbkdf2 ? tavrin::PbkdfConfig{std::string(tavrin::kKdfPbkdf2), tavrin::kPbkdf2Iterations, {}, {}}
                               : tavrin::PbkdfConfig{std::string(tavrin::kKdfArgon2id), tavrin::kArgon2Passes,
                                                     kArgon2MemoryCostLog2, tavrin::kArgon2Lanes};
        }
        return doc;
    };

    // Before reading anything: a regular file's size already tells whether
    // its document could be opened again. The settings are loaded only once
    // the input is read, so this refuses only what no cipher and key
    // derivation could write (the wrapped keys and the zip limit come later).
    if (S_ISREG(st.st_mode)) {
        std::optional<tavrin::TavrinError> refused;
        bool fits = false;
        for (bool chacha : {false, true}) {
            for (bool pbkdf2 : {false, true}) {
                tavrin::TavrinDoc probe = document_for(chacha, pbkdf2);
                if (certificate_mode) probe.kewc = tavrin::KewcConfig{};
                if (auto e = check_document_size(probe, static_cast<std::uint64_t>(st.st_size), false))
                    refused = e;
                else
                    fits = true;
            }
        }
        if (!fits && refused) return error_of(*refused);
    }

    auto plain = read_whole(input);
    if (!plain) return make_encrypt_error({"failedToRead", plain.error()});

    auto loaded = get_settings(app);
    VeduzSettings settings =
        loaded && loaded->success && loaded->settings ? *loaded->settings : create_default_veduz_settings();
    const bool chacha = settings.cipherAlgo == tavrin::kCipherChaCha20;
    const bool pbkdf2 = settings.pbkdfAlgo == tavrin::kKdfPbkdf2;
    const bool zip = settings.encryptedFileFormat == "zip";
    tavrin::TavrinDoc doc = document_for(chacha, pbkdf2);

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
        auto derived = pbkdf2 ? tavrin::derive_key_pbkdf2(password.bytes(), salt)
                              : tavrin::derive_key_argon2id(password.bytes(), salt);
        if (!derived) return error_of(derived.error());
        key = std::move(*derived);
        doc.salt = tavrin::base64_encode(salt);
    }
    if (auto e = check_document_size(doc, plain->size(), zip)) return error_of(*e);

    const tavrin::AeadCipher cipher = chacha ? tavrin::AeadCipher::ChaCha20Poly1305 : tavrin::AeadCipher::AesGcm;
    // A chunked payload is sealed in place, chunk by chunk, so the input is
    // held once rather than twice; afterwards the buffer holds ciphertext.
    std::span<const std::uint8_t> payload;
    if (plain->size() > tavrin::kOnePieceLimit) {
        auto sealer = tavrin::ChunkSealer::create(cipher, key);
        if (!sealer) return error_of(sealer.error());
        std::vector<std::string> tags;
        for (std::size_t at = 0, i = 0; at < plain->size(); at += tavrin::kChunkSize, ++i) {
            std::span<std::uint8_t> piece(plain->data() + at,
                                          std::min<std::size_t>(tavrin::kChunkSize, plain->size() - at));
            std::array<std::uint8_t, tavrin::kTagLength> tag{};
            if (auto sealed = sealer->seal_chunk(static_cast<std::uint32_t>(i), piece, piece, tag); !sealed)
                return error_of(sealed.error());
            tags.push_back(tavrin::base64_encode(tag));
        }
        doc.streamingMode = true;
        doc.chunkSize = static_cast<std::int32_t>(tavrin::kChunkSize);
        doc.chunkTags = std::move(tags);
        doc.keyNonce = sealer->base_nonce_b64();
        payload = std::span<const std::uint8_t>(*plain);
    } else {
        auto sealed = tavrin::aead_encrypt(cipher, *plain, key);
        if (!sealed) return error_of(sealed.error());
        doc.streamingMode = false;
        doc.keyNonce = std::move(sealed->nonce);
        doc.keyTag = std::move(sealed->tag);
        doc.content = tavrin::base64_encode(sealed->ciphertext);
        *plain = tavrin::SecretBytes();  // wiped as it is released
    }

    auto header = tavrin::render_document(doc);
    if (!header) {
        if (header.error() == tavrin::ErrorKind::FileSizeTooBig) return error_of(header.error());
        return std::unexpected(tavrin::format_error_message(header.error()));
    }

    const fs::path folder = output_path ? parent_folder(fs::path(*output_path)) : parent_folder(input);
    const auto candidates = output_path ? std::vector<fs::path>{fs::path(*output_path)}
                                        : encrypted_output_candidates(folder, doc.fileName, zip, naming_time_stamp());
    fs::path written;
    if (zip) {
        auto temp = PrivateTempFolder::create();
        if (!temp) return make_encrypt_error({"encryptionFailed", temp.error()});
        std::string failure;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const bool last = i + 1 == candidates.size();
            if (!output_path && !last && output_name_taken(candidates[i])) continue;
            auto done = write_zip(*temp, *header, payload, candidates[i], output_path.has_value());
            if (done) {
                written = candidates[i];
                break;
            }
            failure = done.error().second;
            if (done.error().first != EEXIST) break;
        }
        if (written.empty()) return make_encrypt_error({"encryptionFailed", failure});
    } else {
        auto out = OutputFile::create_in(folder);
        if (!out) return make_encrypt_error({"encryptionFailed", io_text(out.error())});
        if (auto ec = out->write(*header)) return make_encrypt_error({"encryptionFailed", io_text(ec)});
        if (auto ec = out->write(payload)) return make_encrypt_error({"encryptionFailed", io_text(ec)});
        if (output_path) {
            if (auto ec = out->commit_replace(candidates.front()))
                return make_encrypt_error({"encryptionFailed", io_text(ec)});
            written = candidates.front();
        } else {
            auto chosen = out->commit_first_free(candidates);
            if (!chosen) return make_encrypt_error({"encryptionFailed", io_text(chosen.error())});
            written = *chosen;
        }
    }

    EncryptResult r;
    r.success = true;
    r.outputPath = path_text(written);
    r.password = certificate_mode ? std::string() : password.expose_copy();
    return r;
}

}  // namespace corvalen::gui
