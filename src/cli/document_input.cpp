/*
 * Opens the input once and keeps the descriptor in the returned object; the path is derived from
 * that descriptor, so the object must outlive every use of it.
 */
#include "cli/document_input.hpp"

#include "util/regular_file.hpp"

namespace corvalen::cli {

std::expected<DocumentInput, CliError> DocumentInput::open(const std::string& input, const std::string& ext) {
    auto opened = tavrin::open_regular_file(input);
    if (!opened)
        return std::unexpected(
            CliError(ext == "zip" ? "Failed to validate ZIP file" : "Failed to read .cry file", opened.error()));
    DocumentInput held;
    held.fd_ = std::move(*opened);
    held.path_ = tavrin::path_of_open_file(held.fd_);
    return held;
}

}  // namespace corvalen::cli
