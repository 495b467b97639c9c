#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace corvalen {

inline constexpr std::uint8_t ZIP_SIGNATURE[4] = {0x50, 0x4B, 0x03, 0x04};
inline constexpr std::uint64_t MAX_CRY_ENTRY_SIZE = 1073741824;

// True when the file begins with a zip local file header.
tavrin::Result<bool> is_zip_file(const std::filesystem::path& path);

// Unpacks the one ".cry" entry into a fresh folder (named by a random UUID,
// mode 0700) under temp_base and gives the extracted file's path. On failure
// the folder is removed again.
tavrin::Result<std::filesystem::path> extract_cry_from_zip(const std::filesystem::path& zip_path,
                                                           const std::filesystem::path& temp_base);

// Packs the ".cry" file as the single Deflate entry of a new archive at
// zip_path. The archive replaces zip_path only once it is complete.
std::expected<void, std::string> zip_cry_file(const std::filesystem::path& cry_path,
                                              const std::filesystem::path& zip_path);

}  // namespace corvalen
