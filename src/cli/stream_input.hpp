#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "document/pipeline.hpp"
#include "format/tavrin_doc.hpp"

namespace corvalen::cli {

// The input to encrypt into `doc`. A stream (a pipe or a socket) is first
// copied into a nameless temporary file, so that its length is known, and
// judged, before the password is asked for, as a regular file's is. The copy
// stops one byte past the largest input that fits a document, which the
// caller's size check then refuses.
std::expected<tavrin::PlainInput, std::error_code> open_whole_input(const std::filesystem::path& path,
                                                                    const tavrin::TavrinDoc& doc);

}  // namespace corvalen::cli
