#include "cli/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <vector>

#include "cli/args.hpp"
#include "cli/terminal.hpp"
#include "cli/text.hpp"
#include "crypto/aead.hpp"
#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "format/tavrin_doc.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::cli {
namespace fs = std::filesystem;
using tavrin::AeadCipher;
using tavrin::ErrorKind;
using tavrin::SecretBytes;
using tavrin::SecretString;
using tavrin::TavrinError;

namespace {

constexpr std::uint64_t kOnePieceLimit = tavrin::kOnePieceLimit;
constexpr std::uint32_t kChunkSize = tavrin::kChunkSize;

CliError engine_error(const char* prefix, const TavrinError& e) {
    return CliError(prefix + tavrin::format_error_debug(e), e);
}

std::unexpected<CliError> fail(std::string message) { return std::unexpected(CliError(std::move(message))); }
std::unexpected<CliError> fail(std::string message, CliError::Cause cause) {
    return std::unexpected(CliError(std::move(message), std::move(cause)));
}
std::unexpected<CliError> fail(CliError e) { return std::unexpected(std::move(e)); }

// Every line may hold text from a document or an archive.
void line(const std::string& text) {
    std::fputs(terminal_text(text).c_str(), stdout);
    std::fputc('\n', stdout);
}

bool input_exists(const std::string& input) {
    std::error_code ec;
    return fs::exists(fs::path(input), ec);
}

std::string already_exists(const fs::path& out) {
    return "Output file '" + out.string() + "' already exists. Use --force to overwrite.";
}

// An existing output needs --force, and even then only a regular file is replaced.
std::optional<std::string> output_refused(const fs::path& out, bool force) {
    if (!tavrin::path_exists(out)) return std::nullopt;
    if (!force) return already_exists(out);
    if (tavrin::check_replaceable(out))
        return "Output file '" + out.string() + "' is not a regular file; only a regular file is replaced.";
    return std::nullopt;
}

// "Enter password: " and the line break after the entry go to standard output.
std::expected<SecretString, CliError> prompt(const char* text) {
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0) return fail("Failed to flush stdout");
    auto entered = read_hidden_line();
    if (!entered) return fail("Failed to read password");
    std::fputc('\n', stdout);
    return std::move(*entered);
}

// Lower-cased extension of the file name; empty for none.
std::string extension_of(const std::string& input) {
    std::string ext = fs::path(input).filename().extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return unicode_lower(ext);
}

// Size of a regular file, for checks made before it is read.
std::optional<std::uint64_t> regular_file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// The whole file in one wiped buffer, sized from the file so it is not copied while growing.
std::expected<SecretBytes, std::error_code> read_whole(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    tavrin::UniqueFd closer(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    SecretBytes data;
    try {
        data.resize(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
        std::size_t used = 0;
        for (;;) {
            if (used == data.size()) data.resize(data.size() * 2);
            ssize_t n = ::read(fd, data.data() + used, data.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        data.resize(used);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    return data;
}

struct InputFile {
    int fd = -1;
    std::uint64_t size = 0;

    static std::expected<InputFile, std::error_code> open(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            std::error_code ec(errno, std::system_category());
            ::close(fd);
            return std::unexpected(ec);
        }
        return InputFile(fd, static_cast<std::uint64_t>(st.st_size));
    }
    InputFile(InputFile&& o) noexcept : fd(o.fd), size(o.size) { o.fd = -1; }
    InputFile(const InputFile&) = delete;
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }

private:
    InputFile(int f, std::uint64_t s) : fd(f), size(s) {}
};

// Reads up to buf.size() bytes; fewer only at the end of the file.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::optional<AeadCipher> cipher_of(std::string_view id) {
    if (id == tavrin::kCipherAesGcm) return AeadCipher::AesGcm;
    if (id == tavrin::kCipherChaCha20) return AeadCipher::ChaCha20Poly1305;
    return std::nullopt;
}

tavrin::PbkdfConfig pbkdf_record(std::string_view kdf) {
    if (kdf == tavrin::kKdfArgon2id) return {std::string(kdf), 32, 12, 2};
    return {std::string(kdf), 1000000, std::nullopt, std::nullopt};
}

// Document path of a ".cry" or ".zip" input, with the zip lines under verbose.
// A ".zip" input's entry is extracted into `extracted`, which removes it again.
std::expected<fs::path, CliError> document_path(const std::string& input, const std::string& ext, bool verbose,
                                                bool blank_after_extract, std::optional<ExtractedDocument>& extracted) {
    if (ext == "cry") return fs::path(input);
    if (verbose) line("Detected ZIP archive, validating...");
    auto is_zip = is_zip_file(input);
    if (!is_zip) return fail("Failed to validate ZIP file", is_zip.error());
    if (!*is_zip) return fail("Invalid ZIP file (magic bytes check failed)");
    if (verbose) line("Extracting .cry file from ZIP...");
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) temp = "/tmp";
    auto taken = extract_cry_from_zip(input, temp);
    if (!taken) return fail("Failed to extract .cry from ZIP", taken.error());
    extracted.emplace(std::move(*taken));
    if (verbose) {
        line("Extracted to: " + extracted->path().string());
        if (blank_after_extract) line("");
    }
    return extracted->path();
}

std::expected<SecretBytes, CliError> derive(std::string_view kdf, const SecretString& password,
                                            std::span<const std::uint8_t> salt) {
    if (kdf == tavrin::kKdfPbkdf2) {
        auto key = tavrin::derive_key_pbkdf2(password.bytes(), salt);
        if (!key) return fail(cli_map_pbkdf2_error(key.error()));
        return std::move(*key);
    }
    auto key = tavrin::derive_key_argon2id(password.bytes(), salt);
    if (!key) return fail(cli_map_argon2id_error(key.error()));
    return std::move(*key);
}

// Writes one committed output; message for every failure on the way.
CliResult write_output(const fs::path& out, bool force, std::span<const std::uint8_t> a,
                       std::span<const std::uint8_t> b, const std::string& create_msg, const std::string& first_msg,
                       const std::string& second_msg) {
    auto file = tavrin::AtomicFile::create(out);
    if (!file) return fail(create_msg, file.error());
    if (auto ec = file->write(a)) return fail(first_msg, ec);
    if (auto ec = file->write(b)) return fail(second_msg, ec);
    if (auto ec = file->commit(force)) {
        if (ec == std::errc::file_exists) return fail(already_exists(out));
        return fail(second_msg, ec);
    }
    return {};
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Every tag has the same length, so the header's length is known before any
// chunk is sealed: the payload goes in behind room for it, and the header
// with the real tags is written into that room at the end.
template <class MapError>
CliResult seal_streamed(InputFile& in, tavrin::ChunkSealer& sealer, tavrin::TavrinDoc& doc, const fs::path& out_path,
                        bool force, bool verbose, MapError map_error) {
    std::size_t chunks = tavrin::chunk_count(static_cast<std::size_t>(in.size), kChunkSize);
    doc.keyNonce = sealer.base_nonce_b64();
    doc.chunkSize = static_cast<std::int32_t>(kChunkSize);
    doc.chunkTags = std::vector<std::string>(chunks, std::string(24, 'A'));
    auto placeholder = tavrin::render_document(doc);
    if (!placeholder) return fail("Failed to serialize JSON", placeholder.error());
    auto file = tavrin::AtomicFile::create(out_path);
    if (!file) return fail("Failed to create output file", file.error());

    SecretBytes buffer(kChunkSize);
    std::uint64_t offset = placeholder->size();
    for (std::size_t i = 0; i < chunks; ++i) {
        std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, in.size - i * kChunkSize));
        std::span<std::uint8_t> chunk(buffer.data(), len);
        auto got = read_full(in.fd, chunk);
        if (!got) return fail("Failed to read input file", got.error());
        if (*got != len) return fail("Failed to read input file", std::make_error_code(std::errc::io_error));
        std::array<std::uint8_t, tavrin::kTagLength> tag{};
        if (auto r = sealer.seal_chunk(static_cast<std::uint32_t>(i), chunk, chunk, tag); !r)
            return fail(map_error(r.error()));
        (*doc.chunkTags)[i] = tavrin::base64_encode(tag);
        if (auto ec = file->write_at(offset, chunk)) return fail("Failed to write encrypted content", ec);
        offset += len;
    }
    // A file that grew while it was read would be cut short without notice.
    std::uint8_t probe = 0;
    auto extra = read_full(in.fd, std::span(&probe, 1));
    if (!extra || *extra != 0) return fail("Failed to read input file", std::make_error_code(std::errc::io_error));

    auto header = tavrin::render_document(doc);
    if (!header) return fail("Failed to serialize JSON", header.error());
    if (header->size() != placeholder->size())
        return fail("Failed to serialize JSON", std::make_error_code(std::errc::invalid_argument));
    if (auto ec = file->write_at(0, bytes_of(*header))) return fail("Failed to write JSON header", ec);
    if (verbose) line("  Chunks: " + std::to_string(chunks));
    if (auto ec = file->commit(force)) {
        if (ec == std::errc::file_exists) return fail(already_exists(out_path));
        return fail("Failed to write encrypted content", ec);
    }
    return {};
}

}  // namespace

CliError cli_map_pbkdf2_error(TavrinError e) { return engine_error("PBKDF2 error: ", e); }
CliError cli_map_argon2id_error(TavrinError e) { return engine_error("Argon2id error: ", e); }
CliError cli_map_aes_gcm_encrypt_error(TavrinError e) { return engine_error("AES-GCM encryption error: ", e); }
CliError cli_map_chacha20_encrypt_error(TavrinError e) { return engine_error("ChaCha20 encryption error: ", e); }
CliError cli_map_aes_gcm_stream_encrypt_error(TavrinError e) {
    return engine_error("AES-GCM streaming encryption error: ", e);
}
CliError cli_map_chacha20_stream_encrypt_error(TavrinError e) {
    return engine_error("ChaCha20 streaming encryption error: ", e);
}
CliError cli_map_aes_gcm_decrypt_error(TavrinError e) { return engine_error("AES-GCM decryption error: ", e); }
CliError cli_map_chacha20_decrypt_error(TavrinError e) { return engine_error("ChaCha20 decryption error: ", e); }

std::optional<std::uint64_t> chunked_header_length(std::uint64_t plaintext_size, const std::string& file_name) {
    // The header's length depends only on the number of tags and the name;
    // render one with placeholder values of the real lengths.
    std::uint64_t chunks = (plaintext_size + kChunkSize - 1) / kChunkSize;
    if (chunks > tavrin::HEADER_SCAN_LIMIT / 30) return std::nullopt;  // each tag line is over 30 bytes
    tavrin::TavrinDoc doc;
    doc.version = tavrin::kDocumentVersion;
    doc.fileName = file_name;
    doc.cipherAlgo = tavrin::kCipherChaCha20;  // the longer identifier
    doc.pbkdf = pbkdf_record(tavrin::kKdfArgon2id);
    doc.salt = std::string(24, 'A');
    doc.keyNonce = std::string(16, 'A');
    doc.encryptionMode = tavrin::kModePassword;
    doc.streamingMode = true;
    doc.chunkSize = static_cast<std::int32_t>(kChunkSize);
    doc.chunkTags = std::vector<std::string>(static_cast<std::size_t>(chunks), std::string(24, 'A'));
    auto text = tavrin::render_document(doc);
    if (!text) return std::nullopt;
    return text->size();
}

std::string output_name_from_document(std::string_view file_name) {
    // Documents come from any system: both separators split the name.
    while (!file_name.empty() && (file_name.back() == '/' || file_name.back() == '\\')) file_name.remove_suffix(1);
    std::size_t cut = file_name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
    if (cut == std::string_view::npos && last.size() >= 2 && last[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(last[0])))
        last.remove_prefix(2);  // a drive, as in "C:report.pdf"
    if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) return "file";
    return tavrin::replace_control_characters(last, '_');
}

CliResult cli_encrypt(std::string input, std::optional<std::string> output, std::optional<std::string> password,
                      std::string algo, std::string kdf, bool force, bool verbose) {
    if (!input_exists(input)) return fail("File not found: " + input);

    std::string algo_lower = unicode_lower(algo);
    std::string_view cipher_id;
    if (algo_lower == "aes" || algo_lower == "aes-gcm")
        cipher_id = tavrin::kCipherAesGcm;
    else if (algo_lower == "chacha" || algo_lower == "chacha20")
        cipher_id = tavrin::kCipherChaCha20;
    else
        return fail("Unsupported algorithm: " + algo_lower + ". Use 'aes-gcm' or 'chacha20'.");
    AeadCipher cipher = *cipher_of(cipher_id);

    std::string kdf_lower = unicode_lower(kdf);
    std::string_view kdf_id;
    if (kdf_lower == "argon2" || kdf_lower == "argon2id")
        kdf_id = tavrin::kKdfArgon2id;
    else if (kdf_lower == "pbkdf2")
        kdf_id = tavrin::kKdfPbkdf2;
    else
        return fail("Unsupported KDF: " + kdf_lower + ". Use 'argon2id' or 'pbkdf2'.");

    fs::path in_path(input);
    fs::path out_path;
    if (output) {
        out_path = *output;
    } else {
        std::string name = in_path.filename().string();
        std::string stem = in_path.filename().stem().string();
        if (name.empty() || !tavrin::is_valid_utf8(name)) stem = "file";
        out_path = in_path.parent_path() / ("corvalen_" + stem + ".cry");
    }
    if (auto refused = output_refused(out_path, force)) return fail(*refused);

    // A chunked header that ends past the loader's scan window could never be
    // found again: refuse before anything is read or written.
    std::string file_name = tavrin::document_file_name(in_path);
    auto too_large = [&](std::uint64_t n) { return n > kOnePieceLimit && !chunked_header_length(n, file_name); };
    auto too_large_error = [&](std::uint64_t n) {
        return fail("Input file is too large: a document of " + std::to_string(n) +
                    " bytes could never be opened again (its header would exceed " +
                    std::to_string(tavrin::HEADER_SCAN_LIMIT) + " bytes)");
    };
    if (auto n = regular_file_size(input); n && too_large(*n)) return too_large_error(*n);

    if (verbose) line("Reading file: " + input);
    // Large regular files are sealed chunk by chunk as they are read, so only
    // one chunk is in memory; anything else is read whole.
    std::optional<SecretBytes> plain;
    std::optional<InputFile> stream;
    std::uint64_t size = 0;
    if (auto n = regular_file_size(input); n && *n > kOnePieceLimit) {
        auto opened = InputFile::open(input);
        if (!opened) return fail("Failed to read input file", opened.error());
        stream.emplace(std::move(*opened));
        size = stream->size;
    } else {
        auto whole = read_whole(input);
        if (!whole) return fail("Failed to read input file", whole.error());
        plain.emplace(std::move(*whole));
        size = plain->size();
    }
    if (verbose) line("  File size: " + std::to_string(size) + " bytes");
    if (too_large(size)) return too_large_error(size);

    SecretString pass;
    if (password) {
        pass = SecretString(*password);
        tavrin::secure_wipe(*password);
    } else {
        auto first = prompt("Enter password: ");
        if (!first) return fail(first.error());
        auto second = prompt("Confirm password: ");
        if (!second) return fail(second.error());
        if (!(*first == *second)) return fail("Passwords do not match.");
        pass = std::move(*first);
    }
    if (pass.empty()) return fail("Password cannot be empty.");

    std::vector<std::uint8_t> salt = tavrin::generate_salt();
    if (verbose) line("Deriving encryption key with " + std::string(kdf_id) + "...");
    auto key = derive(kdf_id, pass, salt);
    if (!key) return fail(key.error());
    pass.wipe();

    bool chunked = size > kOnePieceLimit;
    if (verbose) {
        line("Encrypting with " + std::string(cipher_id) + "...");
        line(chunked ? "  Mode: Streaming (file > 3MB)" : "  Mode: Standard");
    }
    tavrin::TavrinDoc doc;
    doc.version = tavrin::kDocumentVersion;
    doc.fileName = file_name;
    doc.cipherAlgo = cipher_id;
    doc.pbkdf = pbkdf_record(kdf_id);
    doc.salt = tavrin::base64_encode(salt);
    doc.encryptionMode = tavrin::kModePassword;
    doc.streamingMode = chunked;

    if (!chunked) {
        auto sealed = cipher == AeadCipher::AesGcm ? tavrin::encrypt_aes_gcm(*plain, *key)
                                                   : tavrin::encrypt_chacha20poly1305(*plain, *key);
        if (!sealed)
            return fail(cipher == AeadCipher::AesGcm ? cli_map_aes_gcm_encrypt_error(sealed.error())
                                                     : cli_map_chacha20_encrypt_error(sealed.error()));
        doc.content = tavrin::base64_encode(sealed->ciphertext);
        doc.keyNonce = sealed->nonce;
        doc.keyTag = sealed->tag;
        auto text = tavrin::render_document(doc);
        if (!text) return fail("Failed to serialize JSON", text.error());
        if (auto r = write_output(out_path, force, bytes_of(*text), {}, "Failed to write output file",
                                  "Failed to write output file", "Failed to write output file");
            !r)
            return r;
    } else {
        auto map_error = [&](const TavrinError& e) {
            return cipher == AeadCipher::AesGcm ? cli_map_aes_gcm_stream_encrypt_error(e)
                                                : cli_map_chacha20_stream_encrypt_error(e);
        };
        auto sealer = tavrin::ChunkSealer::create(cipher, *key);
        if (!sealer) return fail(map_error(sealer.error()));
        if (stream) {
            if (auto r = seal_streamed(*stream, *sealer, doc, out_path, force, verbose, map_error); !r) return r;
            if (verbose) {
                line("  Algorithm: " + std::string(cipher_id));
                line("  KDF: " + std::string(kdf_id));
            }
            line("Successfully encrypted to: " + out_path.string());
            return {};
        }
        // Sealed in place: the buffer that held the plaintext ends up holding
        // the payload, so the file is in memory once.
        std::vector<std::string> tags;
        std::size_t chunks = tavrin::chunk_count(plain->size(), kChunkSize);
        tags.reserve(chunks);
        for (std::size_t i = 0; i < chunks; ++i) {
            std::size_t from = i * kChunkSize;
            std::size_t len = std::min<std::size_t>(kChunkSize, plain->size() - from);
            std::span<std::uint8_t> chunk(plain->data() + from, len);
            std::array<std::uint8_t, tavrin::kTagLength> tag{};
            if (auto r = sealer->seal_chunk(static_cast<std::uint32_t>(i), chunk, chunk, tag); !r)
                return fail(map_error(r.error()));
            tags.push_back(tavrin::base64_encode(tag));
        }
        doc.keyNonce = sealer->base_nonce_b64();
        doc.chunkSize = static_cast<std::int32_t>(kChunkSize);
        doc.chunkTags = std::move(tags);
        auto text = tavrin::render_document(doc);
        if (!text) return fail("Failed to serialize JSON", text.error());
        auto file = tavrin::AtomicFile::create(out_path);
        if (!file) return fail("Failed to create output file", file.error());
        if (auto ec = file->write(*text)) return fail("Failed to write JSON header", ec);
        if (auto ec = file->write(*plain)) return fail("Failed to write encrypted content", ec);
        if (verbose) line("  Chunks: " + std::to_string(doc.chunkTags->size()));
        if (auto ec = file->commit(force)) {
            if (ec == std::errc::file_exists) return fail(already_exists(out_path));
            return fail("Failed to write encrypted content", ec);
        }
    }
    if (verbose) {
        line("  Algorithm: " + std::string(cipher_id));
        line("  KDF: " + std::string(kdf_id));
    }
    line("Successfully encrypted to: " + out_path.string());
    return {};
}

CliResult cli_decrypt(std::string input, std::optional<std::string> output, std::optional<std::string> password,
                      bool force, bool verbose) {
    if (!input_exists(input)) return fail("File not found: " + input);
    std::string ext = extension_of(input);
    if (ext != "cry" && ext != "zip") return fail("Invalid file format. Expected .cry or .zip file, got ." + ext);
    std::optional<ExtractedDocument> extracted;
    auto doc_path = document_path(input, ext, verbose, false, extracted);
    if (!doc_path) return fail(doc_path.error());
    if (verbose) line("Reading file: " + doc_path->string());
    auto doc = tavrin::load_document(*doc_path);
    if (!doc) return fail("Failed to read .cry file", doc.error());
    if (unicode_upper(doc->encryptionMode) == tavrin::kModeCertificate)
        return fail("Certificate mode is not supported in CLI. Use the GUI application.");

    fs::path out_path = output ? fs::path(*output) : fs::path(output_name_from_document(doc->fileName));
    if (auto refused = output_refused(out_path, force)) return fail(*refused);
    if (verbose) {
        line("  Version: " + doc->version);
        line("  Algorithm: " + doc->cipherAlgo);
        line("  Mode: " + doc->encryptionMode);
        line("  Output: " + out_path.string());
    }

    SecretString pass;
    if (password) {
        pass = SecretString(*password);
        tavrin::secure_wipe(*password);
    } else {
        auto entered = prompt("Enter password: ");
        if (!entered) return fail(entered.error());
        pass = std::move(*entered);
    }

    if (verbose) line("Deriving encryption key...");
    if (!doc->salt) return fail("Missing salt in .cry file");
    auto salt = tavrin::base64_decode(*doc->salt);
    if (!salt) return fail("Invalid salt (Base64)");
    if (!doc->pbkdf) return fail("Missing PBKDF config in .cry file");
    const std::string& kdf = doc->pbkdf->algorithm;
    if (kdf != tavrin::kKdfPbkdf2 && kdf != tavrin::kKdfArgon2id) return fail("Unsupported KDF: " + kdf);
    auto key = derive(kdf, pass, *salt);
    if (!key) return fail(key.error());
    pass.wipe();
    if (verbose) line("  KDF: " + kdf);

    auto content = tavrin::base64_decode(doc->content);
    if (!content) return fail("Failed to decode encrypted content (Base64)");
    if (verbose) line("Decrypting...");

    auto cipher = cipher_of(doc->cipherAlgo);
    auto map_error = [&](const TavrinError& e) {
        return cipher == AeadCipher::ChaCha20Poly1305 ? cli_map_chacha20_decrypt_error(e)
                                                      : cli_map_aes_gcm_decrypt_error(e);
    };

    if (doc->is_streaming()) {
        // The payload is opened chunk by chunk straight into the output, which
        // only replaces anything once every chunk has been authenticated.
        int fd = ::open(doc_path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fail("Failed to read .cry file", std::error_code(errno, std::system_category()));
        tavrin::UniqueFd closer(fd);
        auto header = tavrin::find_header_end(fd);
        if (!header) return fail("Failed to read .cry file", header.error());
        if (!*header) return fail("Failed to read .cry file", TavrinError(ErrorKind::InvalidEncryptedFileFormat));
        struct stat st {};
        if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < **header)
            return fail("Failed to read .cry file", std::error_code(errno, std::system_category()));
        std::uint64_t payload_offset = **header;
        std::uint64_t payload_size = static_cast<std::uint64_t>(st.st_size) - payload_offset;
        if (verbose) {
            line("  Encrypted size: " + std::to_string(payload_size) + " bytes");
            line("  Mode: Streaming (file > 3MB)");
        }
        if (!doc->chunkTags) return fail("Missing chunk_tags for streaming mode");
        if (!doc->chunkSize) return fail("Missing chunk_size for streaming mode");
        if (!cipher) return fail("Unsupported algorithm: " + doc->cipherAlgo);
        // A chunk size of zero or below cuts nothing; the document is damaged.
        if (*doc->chunkSize <= 0) return fail(map_error(ErrorKind::InvalidEncryptedFileFormat));
        std::uint64_t chunk_size = static_cast<std::uint64_t>(*doc->chunkSize);

        // The checks of the chunked opener, in its order.
        auto nonce = tavrin::base64_decode(doc->keyNonce);
        if (!nonce || nonce->size() != tavrin::kNonceLength) return fail(map_error(ErrorKind::Base64Decoding));
        std::uint64_t chunks = (payload_size + chunk_size - 1) / chunk_size;
        if (doc->chunkTags->size() != chunks) return fail(map_error(ErrorKind::InvalidEncryptedFileFormat));
        auto opener = tavrin::ChunkOpener::create(*cipher, *key, *nonce);
        if (!opener) return fail(map_error(opener.error()));

        SecretBytes buffer;
        try {
            buffer.resize(static_cast<std::size_t>(std::min(chunk_size, payload_size)));
        } catch (const std::bad_alloc&) {
            return fail("Failed to read .cry file", std::make_error_code(std::errc::not_enough_memory));
        }
        std::optional<tavrin::AtomicFile> file;
        for (std::uint64_t i = 0; i < chunks; ++i) {
            std::uint64_t from = i * chunk_size;
            std::size_t len = static_cast<std::size_t>(std::min(chunk_size, payload_size - from));
            std::span<std::uint8_t> chunk(buffer.data(), len);
            auto tag = tavrin::base64_decode((*doc->chunkTags)[i]);
            if (!tag || tag->size() != tavrin::kTagLength) return fail(map_error(ErrorKind::Base64Decoding));
            if (!read_exact_at(fd, payload_offset + from, chunk))
                return fail("Failed to read .cry file", std::error_code(errno, std::system_category()));
            if (!opener->open_chunk(static_cast<std::uint32_t>(i), chunk, chunk, *tag))
                return fail(map_error(ErrorKind::InvalidPassword));
            if (!file) {
                // Created after the first chunk opened, so a wrong password is
                // reported as such even where the output cannot be written.
                auto created = tavrin::AtomicFile::create(out_path);
                if (!created) return fail("Failed to write file: " + out_path.string(), created.error());
                file.emplace(std::move(*created));
            }
            if (auto ec = file->write(chunk)) return fail("Failed to write file: " + out_path.string(), ec);
        }
        if (verbose) {
            line("  Algorithm: " + doc->cipherAlgo);
            line("  Decrypted size: " + std::to_string(payload_size) + " bytes");
        }
        if (!file) {
            auto created = tavrin::AtomicFile::create(out_path);
            if (!created) return fail("Failed to write file: " + out_path.string(), created.error());
            file.emplace(std::move(*created));
        }
        if (auto ec = file->commit(force)) {
            if (ec == std::errc::file_exists) return fail(already_exists(out_path));
            return fail("Failed to write file: " + out_path.string(), ec);
        }
    } else {
        if (verbose) {
            line("  Encrypted size: " + std::to_string(content->size()) + " bytes");
            line("  Mode: Standard");
        }
        if (!cipher) return fail("Unsupported algorithm: " + doc->cipherAlgo);
        auto plain = *cipher == AeadCipher::AesGcm
                         ? tavrin::decrypt_aes_gcm_b64(*content, *key, doc->keyNonce, doc->keyTag)
                         : tavrin::decrypt_chacha20poly1305_b64(*content, *key, doc->keyNonce, doc->keyTag);
        if (!plain) return fail(map_error(plain.error()));
        if (verbose) {
            line("  Algorithm: " + doc->cipherAlgo);
            line("  Decrypted size: " + std::to_string(plain->size()) + " bytes");
        }
        std::string msg = "Failed to write file: " + out_path.string();
        if (auto r = write_output(out_path, force, *plain, {}, msg, msg, msg); !r) return r;
    }
    line("Successfully decrypted to: " + out_path.string());
    return {};
}

CliResult cli_info(std::string input, bool verbose) {
    if (!input_exists(input)) return fail("File not found: " + input);
    std::string ext = extension_of(input);
    if (ext != "cry" && ext != "zip") return fail("Invalid file format. Expected .cry or .zip file, got ." + ext);
    std::optional<ExtractedDocument> extracted;
    auto doc_path = document_path(input, ext, verbose, true, extracted);
    if (!doc_path) return fail(doc_path.error());
    auto doc = tavrin::load_document(*doc_path);
    if (!doc) return fail("Failed to read .cry file", doc.error());

    line("File information: " + input);
    line("");
    line("  Version:        " + doc->version);
    line("  Algorithm:      " + doc->cipherAlgo);
    line("  Mode:           " + doc->encryptionMode);
    if (doc->pbkdf) line("  KDF:            " + doc->pbkdf->algorithm);
    if (auto content = tavrin::base64_decode(doc->content)) {
        std::size_t tags = doc->chunkTags ? doc->chunkTags->size() : 0;
        std::uint64_t size = doc->is_streaming() ? tags * std::uint64_t{1048576} : content->size();
        char kb[64];
        std::snprintf(kb, sizeof kb, "%.2f", static_cast<double>(size) / 1024.0);
        line("  Size:           " + std::to_string(size) + " bytes (" + kb + " KB)");
        if (doc->is_streaming())
            line("  Streaming:      Yes (" + std::to_string(tags) + " chunks of " +
                 std::to_string(doc->chunkSize.value_or(0)) + " bytes)");
        else
            line("  Streaming:      No (file < 3MB)");
    }
    if (verbose) {
        line("");
        line("  Technical details:");
        if (doc->salt) line("    Salt (Base64):   " + std::string(first_chars(*doc->salt, 20)) + "...");
        line("    Nonce (Base64):  " + std::string(first_chars(doc->keyNonce, 20)) + "...");
        line("    Tag (Base64):    " + std::string(first_chars(doc->keyTag, 20)) + "...");
        if (unicode_upper(doc->encryptionMode) == tavrin::kModeCertificate && doc->kewc)
            line("    Certificate:     " + doc->kewc->recipient);
        if (doc->pbkdf) {
            line("    KDF rounds:      " + std::to_string(doc->pbkdf->rounds));
            if (doc->pbkdf->memoryCost) line("    Memory cost:     " + std::to_string(*doc->pbkdf->memoryCost) + " KB");
            if (doc->pbkdf->parallelism) line("    Parallelism:     " + std::to_string(*doc->pbkdf->parallelism));
        }
        line("    Original file:   " + doc->fileName);
    }
    return {};
}

CliResult run_cli(std::span<std::string> args, std::span<char*> raw_args) {
    Grammar grammar = cli_command();
    ParseOutcome parsed = parse_cli(grammar, args);
    wipe_secret_values(parsed, args, raw_args);
    switch (parsed.kind) {
        case ParseOutcome::Kind::Help:
        case ParseOutcome::Kind::Version:
            std::fputs(parsed.text.c_str(), stdout);
            std::fflush(stdout);
            std::exit(0);
        case ParseOutcome::Kind::UsageError:
            std::fflush(stdout);
            std::fputs(parsed.text.c_str(), stderr);
            std::exit(2);
        case ParseOutcome::Kind::Parsed:
            break;
    }
    return std::visit(
        [](auto&& c) -> CliResult {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, EncryptArgs>)
                return cli_encrypt(std::move(c.input), std::move(c.output), std::move(c.password), std::move(c.algo),
                                   std::move(c.kdf), c.force, c.verbose);
            else if constexpr (std::is_same_v<T, DecryptArgs>)
                return cli_decrypt(std::move(c.input), std::move(c.output), std::move(c.password), c.force, c.verbose);
            else
                return cli_info(std::move(c.input), c.verbose);
        },
        std::move(parsed.cli));
}

}  // namespace corvalen::cli
