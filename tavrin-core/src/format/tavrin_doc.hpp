#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/key_records.hpp"
#include "util/error.hpp"

namespace tavrin {

// Identifiers, compared byte for byte (the ciphers' are in crypto/ciphers.hpp).
inline constexpr std::string_view kModePassword = "PASSWORD";
inline constexpr std::string_view kModeCertificate = "CERTIFICATE";
inline constexpr std::string_view kKdfPbkdf2 = "PBKDF2";
inline constexpr std::string_view kKdfArgon2id = "ARGON2id";
inline constexpr std::string_view kDocumentVersion = "1.0";

// Plaintexts up to this size are stored one-piece (base64 inside the JSON);
// larger ones are chunked, with the raw ciphertext after the header.
inline constexpr std::uint64_t kOnePieceLimit = 3'145'728;
inline constexpr std::uint32_t kChunkSize = 1'048'576;

// The header of a chunked document must end within this many bytes of the
// start of the file to be found again.
inline constexpr std::uint64_t HEADER_SCAN_LIMIT = 204'800;
inline constexpr std::size_t HEADER_SCAN_BLOCK = 8'192;
// Largest file read whole when no header end is found (this size included).
inline constexpr std::uint64_t WHOLE_DOCUMENT_LIMIT = 4'718'592;

// An encrypted document. Member names are the JSON keys. Base64 texts are kept
// undecoded and identifiers unchecked; the operations that use them judge them.
struct TavrinDoc {
    std::string version;
    std::string fileName;
    std::string cipherAlgo;
    std::optional<PbkdfConfig> pbkdf;  // password mode
    std::optional<std::string> salt;   // password mode
    std::string keyNonce;              // chunked: the base nonce
    std::string keyTag;                // one-piece only
    std::string content;               // one-piece only
    std::string encryptionMode;
    std::optional<KewcConfig> kewc;     // certificate mode
    std::optional<bool> streamingMode;  // true: chunked layout
    std::optional<std::int32_t> chunkSize;
    std::optional<std::vector<std::string>> chunkTags;

    bool operator==(const TavrinDoc&) const = default;
    // Chunked layout as the console tool reads it.
    bool is_streaming() const { return streamingMode.value_or(false); }
};

// Reads one document from its exact JSON text (object or array form; only
// JSON whitespace may surround it). Every failure is JSONDecoding.
Result<TavrinDoc> parse_document(std::string_view input);

// The bytes a writer puts at the start of the file: the document as a sorted,
// two-space indented JSON object, with no trailing line break. Text fields are
// always written; optional ones only when present, except that a present
// `kewc` with a missing `me` writes null and `streamingMode` is always written
// (false when missing). Fails with DataConversion when a text is not UTF-8,
// and with FileSizeTooBig when a chunked header would end beyond
// HEADER_SCAN_LIMIT, since such a file could never be loaded again.
Result<std::string> render_document(const TavrinDoc& doc);

// The `fileName` recorded for a plain file: its last path component, or
// "file" when there is none or it is not valid UTF-8.
std::string document_file_name(const std::filesystem::path& plain_file);

// Length of the leading JSON object (up to and including its closing brace),
// or nullopt when it does not end within the first HEADER_SCAN_LIMIT bytes.
// The file is read from offset 0; its position afterwards is unspecified.
Result<std::optional<std::uint64_t>> find_header_end(int fd);
Result<std::optional<std::uint64_t>> find_header_end(std::FILE* file);
Result<std::optional<std::uint64_t>> find_header_end(std::istream& in);
Result<std::optional<std::uint64_t>> find_header_end(const std::filesystem::path& path);
// The same scan over bytes already in memory.
std::optional<std::uint64_t> find_header_end_in(std::string_view bytes);

// Reads a document from disk: the header when its end is found, otherwise the
// whole file (at most WHOLE_DOCUMENT_LIMIT bytes, UTF-8). A chunked payload is
// never read; callers that need it take its offset from find_header_end.
Result<TavrinDoc> load_document(const std::filesystem::path& path);

}  // namespace tavrin
