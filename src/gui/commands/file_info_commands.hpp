#pragma once

// File information commands: what a document says about itself, and the size
// of a file.

#include <cstdint>
#include <optional>
#include <string>

#include "gui/commands/result.hpp"

namespace corvalen::gui {

struct FileInfoResult {
    std::string version;
    std::string cipherAlgo;
    std::string encryptionMode;
    std::optional<std::string> kdfAlgo;
    std::string fileName;
    bool isStreaming = false;
    std::optional<std::uint64_t> chunkCount;
    std::uint64_t encryptedSize = 0;
    bool supportsCertificate = false;
};

// Asynchronous: each runs inside its own worker task.
CommandResult<FileInfoResult> get_file_info(const std::string& file_path);
CommandResult<std::uint64_t> get_file_size(const std::string& file_path);

}  // namespace corvalen::gui
