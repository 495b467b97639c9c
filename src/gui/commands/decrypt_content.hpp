#pragma once

// Steps shared by the password and certificate decryption commands.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "format/tavrin_doc.hpp"
#include "gui/commands/decrypt_commands.hpp"
#include "util/unique_fd.hpp"
#include "zip/zip_container.hpp"

namespace corvalen::gui {

DecryptResult make_decrypt_error(std::string file_name, CommandError e);
DecryptResult decrypt_error_of(const std::string& file_name, const tavrin::TavrinError& e);

// The extension of the last component, lower-cased, is "zip".
bool has_zip_extension(const std::filesystem::path& path);

struct DecryptInput {
    std::filesystem::path input;                 // what the user chose
    std::filesystem::path document;              // the ".cry" to read: the input, or the entry taken out of a ".zip"
    std::optional<ExtractedDocument> extracted;  // holds that entry; removed with this record
    tavrin::UniqueFd opened;                     // the input, a regular file, while it is read
};
// Only a regular file is taken; anything else is answered at once.
std::expected<DecryptInput, DecryptResult> prepare_decrypt_input(const std::string& file_path);

// Where the plaintext goes: a path given by the caller, which is replaced, or
// the automatically chosen names, tried in order and never replacing a file.
struct OutputTarget {
    std::optional<std::filesystem::path> given;
    std::filesystem::path input;  // names the automatic choices
};

// Decrypts the loaded document into the target; the output appears only once
// it is complete. Gives the path written.
std::expected<std::filesystem::path, DecryptResult> decrypt_document_content(const tavrin::TavrinDoc& doc,
                                                                             std::span<const std::uint8_t> key,
                                                                             const std::filesystem::path& document_path,
                                                                             const OutputTarget& target);

}  // namespace corvalen::gui
