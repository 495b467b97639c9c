#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "util/error.hpp"

namespace tavrin::api {

// Files up to this size go in one request; larger ones in a chunked session.
inline constexpr std::uint64_t kSingleUploadMaxBytes = 5'242'880;
// The chunk size when the service names none usable.
inline constexpr std::uint64_t kDefaultChunkSize = 5'242'880;
// The largest chunk the service may ask for: it sizes the chunk buffer.
inline constexpr std::uint64_t kMaxChunkSize = 64ull << 20;
// The name sent when the path has no usable final component.
inline constexpr std::string_view kFallbackUploadName = "file.cry";

struct UploadResponse {
    std::string transfer_id;
    std::string expires_at_iso;  // as the service wrote it
    std::optional<std::int64_t> storage_used;
};

// What the session-opening reply fixes for the rest of a chunked upload.
struct ChunkedUploadSession {
    std::string upload_id;
    std::uint64_t chunk_size = kDefaultChunkSize;
    std::uint64_t total_chunks = 0;
};

// Fraction of the chunks sent, after each chunk.
using UploadProgress = std::function<void(double)>;

// Runs one file job (the metadata, the opening, or one read) and returns once
// it is done, so that a caller can keep file access off its own thread. An
// empty runner runs the jobs in place.
using FileJobRunner = std::function<void(const std::function<void()>&)>;

// The final component of the path when it has one that is valid UTF-8,
// else "file.cry".
std::string upload_file_name(const std::filesystem::path& path);

// A fresh random UUID (version 4), lowercase and hyphenated.
std::string new_multipart_boundary();

// The file name as it goes into a part header: '"', CR and LF are
// percent-encoded so that no name can end the header early.
std::string multipart_header_file_name(std::string_view name);

std::string build_multipart_upload_body(std::string_view boundary, std::string_view file_bytes,
                                        std::string_view file_name, std::string_view recipient_email,
                                        std::string_view language);
std::string build_multipart_chunk_body(std::string_view boundary, std::string_view upload_id, std::uint64_t chunk_index,
                                       std::string_view chunk_bytes);
// The same, written into `out` (cleared first, capacity kept) so that a
// chunked upload reuses one body buffer.
void write_multipart_chunk_body(std::string& out, std::string_view boundary, std::string_view upload_id,
                                std::uint64_t chunk_index, std::string_view chunk_bytes);

// The session-opening reply (a 2xx body) checked against the file it is
// for: a body that is not JSON, a missing "upload_id" or "total_chunks", a
// chunk size of 0 or above kMaxChunkSize, or a chunk count that does not
// cover the file exactly is ApiInvalidResponse.
Result<ChunkedUploadSession> read_chunked_session(std::string_view body, std::uint64_t file_size);

// Bytes of chunk `index` in a file of `file_size` split in `chunk_size` pieces.
std::uint64_t chunk_length(std::uint64_t file_size, std::uint64_t chunk_size, std::uint64_t index);

// The upload's result (a 2xx body): not JSON ApiInvalidResponse, "success"
// not true ApiUnknownError, then "transfer_id" and "expires_at_iso" texts
// (else ApiInvalidResponse), "storage_info"."used" when it is an integer.
Result<UploadResponse> parse_upload_result(std::string_view body);

// Hands the file to the secure transfer for the recipient, in one request or
// in a chunked session. Synchronous: callers run it off the main thread.
Result<UploadResponse> upload_transfer_file(ApiClient& client, const std::filesystem::path& path,
                                            std::string_view recipient_email, std::string_view language,
                                            const FileJobRunner& run_file_job = {});

// The chunked session for a file of `file_size` bytes (taken by the caller).
// A file that no longer holds those bytes fails with ReadingFileContent.
Result<UploadResponse> upload_file_chunked(ApiClient& client, const std::filesystem::path& path,
                                           std::uint64_t file_size, std::string_view recipient_email,
                                           std::string_view language, const UploadProgress& progress = {},
                                           const FileJobRunner& run_file_job = {});

}  // namespace tavrin::api
