/*
 * Turns a chosen path into a readable document, and a loaded document with its key into a
 * plaintext file. prepare_decrypt_input comes first, and its record has to live until decryption
 * ends, because it holds the descriptor and the extracted entry that the document path depends on.
 * decrypt_document_content then takes the chunked or the one-piece route. Both routes give the
 * pipeline a plan from plan_of, which settles the final name only at commit. Failures on the way
 * become a DecryptResult with an error key, travelling as the unexpected value.
 */
#include "gui/commands/decrypt_content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/aead.hpp"
#include "crypto/ciphers.hpp"
#include "document/pipeline.hpp"
#include "gui/commands/output_file.hpp"
#include "gui/commands/output_naming.hpp"
#include "util/base64.hpp"
#include "util/regular_file.hpp"
#include "util/secure_buffer.hpp"
#include "util/unique_fd.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

std::string io_text(const std::error_code& ec) { return tavrin::convert_io_error(ec).text(); }

fs::path output_folder(const OutputTarget& target) {
    return target.given ? parent_folder(*target.given) : parent_folder(target.input);
}

// A given output is replaced; otherwise the first free automatic name.
tavrin::OutputPlan plan_of(const OutputTarget& target, const std::string& file_name) {
    tavrin::OutputPlan plan;
    plan.folder = output_folder(target);
    // Both captures are references, so the plan must not outlive the target or the name. The two
    // callers meet this by building the plan inside the call that uses it, with a name that lives
    // in the document.
    plan.commit = [&target, &file_name](tavrin::AtomicFile& file) -> std::expected<fs::path, std::error_code> {
        if (target.given) {
            if (auto ec = file.commit_to(*target.given, true)) return std::unexpected(ec);
            return *target.given;
        }
        // The candidates and their time stamp are made when the finished file is committed, not
        // when decryption starts.
        return commit_first_free(file, decrypted_output_candidates(target.input, file_name, naming_time_stamp()));
    };
    return plan;
}

std::expected<fs::path, DecryptResult> decrypt_one_piece(const tavrin::TavrinDoc& doc,
                                                         std::span<const std::uint8_t> key,
                                                         const OutputTarget& target) {
    const std::string& name = doc.fileName;
    tavrin::SecretBytes content(tavrin::base64_decoded_capacity(doc.content.size()));
    auto decoded = tavrin::base64_decode_into(doc.content, content);
    if (!decoded) return std::unexpected(make_decrypt_error(name, {"invalidFormat", "Invalid content encoding"}));
    // The buffer was sized from the encoded length alone, and padding makes the real content
    // shorter: "QQ==" has room for three bytes but decodes to one. Without this cut the spare
    // bytes would reach the cipher as ciphertext and authentication would fail.
    content.resize(*decoded);
    auto cipher = tavrin::cipher_named(doc.cipherAlgo);
    if (!cipher)
        return std::unexpected(
            make_decrypt_error(name, {"invalidFormat", "Unsupported cipher algorithm: " + doc.cipherAlgo}));
    auto written = tavrin::open_one_piece(*cipher, content, key, doc.keyNonce, doc.keyTag, plan_of(target, name));
    if (!written) {
        const auto& e = written.error();
        // Only a failure of the opening step carries its reason in `e.error`; the other steps are
        // reported as a failed write, with the text taken from `e.io`.
        if (e.step == tavrin::Step::Open) return std::unexpected(decrypt_error_of(name, e.error));
        return std::unexpected(
            make_decrypt_error(name, {"writeFailed", "Failed to write output file: " + io_text(e.io)}));
    }
    return *written;
}

// Reads the ciphertext from the file at `document_path` instead of from `doc.content`, so that
// path must still be readable here. `doc.chunkTags` is dereferenced without a test:
// decrypt_document_content comes here only when it is set.
std::expected<fs::path, DecryptResult> decrypt_chunked(const tavrin::TavrinDoc& doc, std::span<const std::uint8_t> key,
                                                       const fs::path& document_path, const OutputTarget& target) {
    const std::string& name = doc.fileName;
    auto payload = tavrin::locate_payload(document_path);
    if (!payload) {
        const auto& e = payload.error();
        if (e.step == tavrin::Step::OpenDocument)
            return std::unexpected(
                make_decrypt_error(name, {"TAVRIN_ERROR_IO", "Failed to open file: " + io_text(e.io)}));
        if (e.step == tavrin::Step::NoHeader)
            return std::unexpected(make_decrypt_error(name, {"invalidFormat", "Invalid streaming file format"}));
        return std::unexpected(decrypt_error_of(name, e.error));
    }
    auto base_nonce = tavrin::base64_decode(doc.keyNonce);
    if (!base_nonce) return std::unexpected(decrypt_error_of(name, tavrin::ErrorKind::Base64Decoding));
    auto cipher = tavrin::cipher_named(doc.cipherAlgo);
    if (!cipher) return std::unexpected(decrypt_error_of(name, tavrin::ErrorKind::UnsupportedCipherAlgorithm));
    // Has to come before the copy below, which takes exactly kNonceLength bytes and would read
    // past the end of a shorter nonce.
    if (base_nonce->size() != tavrin::kNonceLength)
        return std::unexpected(decrypt_error_of(name, tavrin::ErrorKind::InvalidNonce));

    // The window cuts at the fixed chunk length, whatever `chunkSize` says.
    tavrin::ChunkedOpening opening{*cipher, key, {}, *doc.chunkTags, tavrin::kChunkSize};
    std::copy_n(base_nonce->begin(), tavrin::kNonceLength, opening.base_nonce.begin());
    auto written = tavrin::open_chunked(*payload, opening, plan_of(target, name));
    if (!written) {
        const auto& e = written.error();
        // A set I/O code wins over `e.error`; an error_code tests true only when its value is not
        // zero.
        if (e.io) return std::unexpected(decrypt_error_of(name, tavrin::convert_io_error(e.io)));
        return std::unexpected(decrypt_error_of(name, e.error));
    }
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
    // A leading dot marks a hidden name, not an extension: ".zip" gives false, while "a.tar.ZIP"
    // is cut at its last dot and gives true. A name ending in a dot has an empty extension and
    // gives false.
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
    // stat follows symbolic links, so a link whose target is gone is also answered as not found.
    if (::stat(input.c_str(), &st) != 0)
        return std::unexpected(make_decrypt_error("", {"fileNotFound", "File not found"}));
    auto opened = tavrin::open_regular_file(input);
    if (!opened) {
        const auto& ec = opened.error();
        if (ec == std::errc::invalid_argument || ec == std::errc::is_a_directory)
            return std::unexpected(decrypt_error_of("", tavrin::io_error_text(std::string(kNotRegularInput))));
        return std::unexpected(decrypt_error_of("", tavrin::convert_io_error(ec)));
    }
    // Read through the descriptor, so that the file checked is the file read.
    const fs::path reading = tavrin::path_of_open_file(*opened);
    // The extension is taken from the name the user chose, since the descriptor's path need not
    // carry it. Moving the descriptor into the record keeps `reading` usable after this function
    // returns.
    if (!has_zip_extension(input)) return DecryptInput{input, reading, std::nullopt, std::move(*opened)};
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(decrypt_error_of("", tavrin::convert_io_error(ec)));
    auto extracted = extract_cry_from_zip(reading, temp);
    if (!extracted) return std::unexpected(decrypt_error_of("", extracted.error()));
    // Copied out before `extracted` is moved into the record. From then on the record owns the
    // temporary entry, and `document` names a file only as long as the record lives.
    fs::path document = extracted->path();
    return DecryptInput{input, std::move(document), std::move(*extracted), std::move(*opened)};
}

std::expected<fs::path, DecryptResult> decrypt_document_content(const tavrin::TavrinDoc& doc,
                                                                std::span<const std::uint8_t> key,
                                                                const fs::path& document_path,
                                                                const OutputTarget& target) {
    // A missing streaming flag counts as false. Both the flag and the tags are needed for the
    // chunked route; with either one absent, the content is taken from the document itself.
    if (doc.streamingMode.value_or(false) && doc.chunkTags) return decrypt_chunked(doc, key, document_path, target);
    return decrypt_one_piece(doc, key, target);
}

}  // namespace corvalen::gui
