#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/private_folder.hpp"

#include "util/error.hpp"

namespace corvalen {

inline constexpr std::uint8_t ZIP_SIGNATURE[4] = {0x50, 0x4B, 0x03, 0x04};
inline constexpr std::uint64_t MAX_CRY_ENTRY_SIZE = 1073741824;

// True when the file begins with a zip local file header.
tavrin::Result<bool> is_zip_file(const std::filesystem::path& path);

// The ".cry" entry taken out of an archive. It lives in a fresh private
// folder (mode 0700, named by a random UUID) that is removed, with all in it,
// when this object goes, and also if a stop signal (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) ends the process while it exists; one left by a killed run goes at
// the next extraction (tavrin::PrivateFolder).
class ExtractedDocument {
public:
    ExtractedDocument(ExtractedDocument&& other) noexcept = default;
    ExtractedDocument& operator=(ExtractedDocument&&) = delete;
    ExtractedDocument(const ExtractedDocument&) = delete;
    ~ExtractedDocument() = default;

    // The extracted file (the entry's folders kept below the fresh folder).
    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

private:
    ExtractedDocument() = default;
    friend tavrin::Result<ExtractedDocument> extract_cry_from_zip(const std::filesystem::path&,
                                                                  const std::filesystem::path&);

    tavrin::PrivateFolder folder_;
    std::filesystem::path path_;
};

// Unpacks the one ".cry" entry into a fresh folder under temp_base. On
// failure nothing is left there.
tavrin::Result<ExtractedDocument> extract_cry_from_zip(const std::filesystem::path& zip_path,
                                                       const std::filesystem::path& temp_base);

// Packs the ".cry" file as the single Deflate entry of a new archive at
// zip_path. The archive replaces zip_path only once it is complete.
std::expected<void, std::string> zip_cry_file(const std::filesystem::path& cry_path,
                                              const std::filesystem::path& zip_path);
// The same archive written into an open output, which the caller commits.
std::expected<void, std::string> zip_cry_file_into(const std::filesystem::path& cry_path, tavrin::AtomicFile& out);
// As above with the entry named `entry_name` rather than after `cry_path`.
std::expected<void, std::string> zip_cry_file_into(const std::filesystem::path& cry_path, const std::string& entry_name,
                                                   tavrin::AtomicFile& out);

}  // namespace corvalen
