#include "gui/commands/decrypt_content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/aead.hpp"
#include "gui/commands/output_file.hpp"
#include "gui/commands/output_naming.hpp"
#include "util/base64.hpp"
#include "util/secure_buffer.hpp"
#include "util/unique_fd.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

std::string io_text(int err) { return tavrin::convert_io_error(err).text(); }

// Reads until `out` is full or the file ends; a short read is not the end.
std::expected<std::size_t, int> pread_full(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::expected<fs::path, std::error_code> commit(OutputFile& out, const OutputTarget& target,
                                                const std::string& file_name) {
    if (target.given) {
        if (auto ec = out.commit_replace(*target.given)) return std::unexpected(ec);
        return *target.given;
    }
    return out.commit_first_free(decrypted_output_candidates(target.input, file_name, naming_time_stamp()));
}

fs::path output_folder(const OutputTarget& target) {
    return target.given ? parent_folder(*target.given) : parent_folder(target.input);
}

std::optional<tavrin::AeadCipher> cipher_of(const std::string& name) {
    if (name == tavrin::kCipherAesGcm) return tavrin::AeadCipher::AesGcm;
    if (name == tavrin::kCipherChaCha20) return tavrin::AeadCipher::ChaCha20Poly1305;
    return std::nullopt;
}

std::expected<fs::path, DecryptResult> decrypt_one_piece(const tavrin::TavrinDoc& doc,
                                                         std::span<const std::uint8_t> key,
                                                         const OutputTarget& target) {
    const std::string& name = doc.fileName;
    auto content = tavrin::base64_decode(doc.content);
    if (!content) return std::unexpected(make_decrypt_error(name, {"invalidFormat", "Invalid content encoding"}));
    auto cipher = cipher_of(doc.cipherAlgo);
    if (!cipher)
        return std::unexpected(
            make_decrypt_error(name, {"invalidFormat", "Unsupported cipher algorithm: " + doc.cipherAlgo}));
    auto plain = tavrin::aead_decrypt_b64(*cipher, *content, key, doc.keyNonce, doc.keyTag);
    if (!plain) return std::unexpected(decrypt_error_of(name, plain.error()));

    auto write_failed = [&](const std::error_code& ec) {
        return make_decrypt_error(
            name, {"writeFailed", "Failed to write output file: " + tavrin::convert_io_error(ec).text()});
    };
    auto out = OutputFile::create_in(output_folder(target));
    if (!out) return std::unexpected(write_failed(out.error()));
    if (auto ec = out->write(std::span<const std::uint8_t>(*plain))) return std::unexpected(write_failed(ec));
    auto written = commit(*out, target, name);
    if (!written) return std::unexpected(write_failed(written.error()));
    return *written;
}

std::expected<fs::path, DecryptResult> decrypt_chunked(const tavrin::TavrinDoc& doc, std::span<const std::uint8_t> key,
                                                       const fs::path& document_path, const OutputTarget& target) {
    const std::string& name = doc.fileName;
    auto io_failure = [&](int err) { return decrypt_error_of(name, tavrin::convert_io_error(err)); };

    tavrin::UniqueFd in(::open(document_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok())
        return std::unexpected(make_decrypt_error(name, {"TAVRIN_ERROR_IO", "Failed to open file: " + io_text(errno)}));

    auto header_end = tavrin::find_header_end(in.get());
    if (!header_end) return std::unexpected(decrypt_error_of(name, header_end.error()));
    if (!*header_end)
        return std::unexpected(make_decrypt_error(name, {"invalidFormat", "Invalid streaming file format"}));

    auto base_nonce = tavrin::base64_decode(doc.keyNonce);
    if (!base_nonce) return std::unexpected(decrypt_error_of(name, tavrin::ErrorKind::Base64Decoding));

    auto out = OutputFile::create_in(output_folder(target));
    if (!out) return std::unexpected(decrypt_error_of(name, tavrin::convert_io_error(out.error())));

    const auto& tags = *doc.chunkTags;
    std::optional<tavrin::ChunkOpener> opener;
    tavrin::SecretBytes chunk(tavrin::kChunkSize);
    std::uint64_t offset = **header_end;
    for (std::size_t j = 0; j < tags.size(); ++j) {
        auto got = pread_full(in.get(), std::span(chunk.data(), chunk.size()), offset);
        if (!got) return std::unexpected(io_failure(got.error()));
        // A payload that ends before its last tag is a cut-off document.
        if (*got == 0) return std::unexpected(decrypt_error_of(name, tavrin::ErrorKind::InvalidEncryptedFileFormat));
        offset += *got;

        auto tag = tavrin::base64_decode(tags[j]);
        if (!tag) return std::unexpected(decrypt_error_of(name, tavrin::ErrorKind::Base64Decoding));
        if (!opener) {
            auto cipher = cipher_of(doc.cipherAlgo);
            if (!cipher) return std::unexpected(decrypt_error_of(name, tavrin::ErrorKind::UnsupportedCipherAlgorithm));
            auto created = tavrin::ChunkOpener::create(*cipher, key, *base_nonce);
            if (!created) return std::unexpected(decrypt_error_of(name, created.error()));
            opener.emplace(std::move(*created));
        }
        std::span<std::uint8_t> piece(chunk.data(), *got);
        if (auto opened = opener->open_chunk(static_cast<std::uint32_t>(j), piece, piece, *tag); !opened)
            return std::unexpected(decrypt_error_of(name, opened.error()));
        if (auto ec = out->write(piece)) return std::unexpected(decrypt_error_of(name, tavrin::convert_io_error(ec)));
        tavrin::secure_wipe(piece);
    }
    auto written = commit(*out, target, name);
    if (!written) return std::unexpected(decrypt_error_of(name, tavrin::convert_io_error(written.error())));
    return *written;
}

}  // namespace

DecryptResult make_decrypt_error(std::string file_name, CommandError e) {
    DecryptResult r;
    r.fileName = std::move(file_name);
    r.errorKey = std::move(e.key);
    r.errorMessage = std::move(e.message);
    return r;
}

DecryptResult decrypt_error_of(const std::string& file_name, const tavrin::TavrinError& e) {
    return make_decrypt_error(file_name, command_error_of(e));
}

bool has_zip_extension(const fs::path& path) {
    std::string last = path.filename().string();
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = last.substr(dot + 1);
    // Only ASCII letters lower-case to "zip", so ASCII folding is enough.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "zip";
}

std::expected<DecryptInput, DecryptResult> prepare_decrypt_input(const std::string& file_path) {
    fs::path input(file_path);
    struct stat st {};
    if (::stat(input.c_str(), &st) != 0)
        return std::unexpected(make_decrypt_error("", {"fileNotFound", "File not found"}));
    if (!has_zip_extension(input)) return DecryptInput{input, input, std::nullopt};
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(decrypt_error_of("", tavrin::convert_io_error(ec)));
    auto extracted = extract_cry_from_zip(input, temp);
    if (!extracted) return std::unexpected(decrypt_error_of("", extracted.error()));
    fs::path document = extracted->path();
    return DecryptInput{input, std::move(document), std::move(*extracted)};
}

std::expected<fs::path, DecryptResult> decrypt_document_content(const tavrin::TavrinDoc& doc,
                                                                std::span<const std::uint8_t> key,
                                                                const fs::path& document_path,
                                                                const OutputTarget& target) {
    if (doc.streamingMode.value_or(false) && doc.chunkTags) return decrypt_chunked(doc, key, document_path, target);
    return decrypt_one_piece(doc, key, target);
}

}  // namespace corvalen::gui
