/*
 * Reports the size of a file, or what an encrypted document says about itself, without a key and
 * without decrypting. get_file_info opens the input once, then loads the document directly or, for
 * a ".zip" name, from an entry extracted to the temporary folder. Both routes end in summarise,
 * which fills the answer from the loaded record alone. Failures are returned as plain text in the
 * unexpected value, not as error keys.
 */
#include <sys/stat.h>

#include "format/tavrin_doc.hpp"
#include "gui/commands/decrypt_content.hpp"
#include "gui/commands/file_info_commands.hpp"
#include "util/regular_file.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::gui {
namespace fs = std::filesystem;

namespace {

FileInfoResult summarise(const tavrin::TavrinDoc& doc) {
    FileInfoResult r;
    r.version = doc.version;
    r.cipherAlgo = doc.cipherAlgo;
    r.encryptionMode = doc.encryptionMode;
    if (doc.pbkdf) r.kdfAlgo = doc.pbkdf->algorithm;
    r.fileName = doc.fileName;
    r.isStreaming = doc.streamingMode.value_or(false);
    if (doc.chunkTags) r.chunkCount = doc.chunkTags->size();
    if (r.isStreaming) {
        // Counts each tag as a full chunk of 1048576 bytes, so 3 tags give 3145728. A shorter last
        // chunk is not allowed for, which makes this an estimate.
        r.encryptedSize = doc.chunkTags ? static_cast<std::uint64_t>(doc.chunkTags->size()) << 20 : 0;
    } else {
        // Four Base64 characters carry three bytes. Multiplying first keeps the division from
        // dropping a remainder early; padding is counted too, so "QQ==" gives 3 for its single
        // byte.
        r.encryptedSize = static_cast<std::uint64_t>(doc.content.size()) * 3 / 4;
    }
    // The mode alone is not enough: a document that names certificate mode but has no `kewc`
    // record gives false.
    r.supportsCertificate = doc.encryptionMode == tavrin::kModeCertificate && doc.kewc.has_value();
    return r;
}

}  // namespace

CommandResult<std::uint64_t> get_file_size(const std::string& file_path) {
    struct stat st {};
    if (::stat(file_path.c_str(), &st) != 0) return std::unexpected(std::string("File not found"));
    // Nothing is opened, so a folder is answered too, with whatever size stat reports for it.
    return static_cast<std::uint64_t>(st.st_size);
}

CommandResult<FileInfoResult> get_file_info(const std::string& file_path) {
    const fs::path given(file_path);
    struct stat st {};
    if (::stat(given.c_str(), &st) != 0) return std::unexpected(std::string("File not found"));
    auto opened = tavrin::open_regular_file(given);
    if (!opened) {
        const auto& ec = opened.error();
        if (ec == std::errc::invalid_argument || ec == std::errc::is_a_directory)
            return std::unexpected(std::string(kNotRegularInput));
        return std::unexpected("Failed to read file: " + tavrin::format_error_message(tavrin::convert_io_error(ec)));
    }
    // Read through the descriptor, so that the file checked is the file read.
    const fs::path input = tavrin::path_of_open_file(*opened);

    // Tests the name as given, because `input` is the descriptor's path and need not end in the
    // same extension.
    if (!has_zip_extension(given)) {
        auto doc = tavrin::load_document(input);
        if (!doc) return std::unexpected("Failed to parse .cry file: " + tavrin::format_error_message(doc.error()));
        return summarise(*doc);
    }

    // Too short for the signature is no ZIP file; any other failure to read
    // says nothing about what the file is.
    if (st.st_size < 4) return std::unexpected(std::string("Invalid ZIP file"));
    auto is_zip = is_zip_file(input);
    // Two answers are kept apart: the outer one says whether the signature could be read, the
    // inner one whether it is that of a ZIP file.
    if (!is_zip) return std::unexpected("Failed to read file: " + tavrin::format_error_message(is_zip.error()));
    if (!*is_zip) return std::unexpected(std::string("Invalid ZIP file"));
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        return std::unexpected("Failed to extract .cry from ZIP: " +
                               tavrin::format_error_message(tavrin::convert_io_error(ec)));
    auto extracted = extract_cry_from_zip(input, temp);
    if (!extracted)
        return std::unexpected("Failed to extract .cry from ZIP: " + tavrin::format_error_message(extracted.error()));
    // `extracted` owns the temporary entry and must stay in scope until the document has been
    // loaded from it.
    auto doc = tavrin::load_document(extracted->path());
    if (!doc) return std::unexpected("Failed to parse .cry file: " + tavrin::format_error_message(doc.error()));
    return summarise(*doc);
}

}  // namespace corvalen::gui
