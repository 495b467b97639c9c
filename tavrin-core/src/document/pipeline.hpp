#pragma once

// The one road from a plain file to a document and back, shared by the
// console tool and the window: key-derivation choice, header sizing, the
// one-piece and chunked layouts, the chunk loop (sealed and opened on
// several threads while reading and writing overlap) and the output file.
// Front ends keep their arguments, their messages and the mapping of the
// failures below onto them.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "crypto/aead.hpp"
#include "format/tavrin_doc.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/secure_buffer.hpp"
#include "util/unique_fd.hpp"

namespace tavrin {

// ---- key derivation --------------------------------------------------------

enum class Kdf { Pbkdf2, Argon2id };

// The identifier as documents record it, compared exactly.
std::optional<Kdf> kdf_named(std::string_view id);
std::string_view kdf_id(Kdf kdf);
// What a writer records under `pbkdf` for this derivation.
PbkdfConfig pbkdf_record(Kdf kdf);
Result<SecretBytes> derive_document_key(Kdf kdf, std::span<const std::uint8_t> password,
                                        std::span<const std::uint8_t> salt);

// ---- failures --------------------------------------------------------------

// The step of the road that failed. `error` carries the core's error,
// `io` the system error where the step is an I/O one.
enum class Step {
    ReadInput,     // the plain input cannot be opened or read, or changed size meanwhile
    TooLarge,      // its chunked header would end beyond the loader's scan window
    Seal,          // the cipher failed
    Render,        // the header cannot be written as text
    CreateOutput,  // the temporary output file cannot be made
    WriteHeader,   // the document's text (one piece) or header cannot be written
    WritePayload,  // chunk bytes cannot be written
    Commit,        // the finished file cannot be moved into place (file_exists: no name free)
    OpenDocument,  // the document cannot be opened again for its payload
    ScanHeader,    // reading for the header's end failed
    NoHeader,      // the header's end is not within the scan window
    Layout,        // tags, chunk size and payload length disagree
    Tag,           // a chunk tag is not base64 of 16 bytes
    ReadDocument,  // the payload cannot be read
    Open,          // a chunk or the one piece fails to authenticate
};

struct StepError {
    Step step;
    TavrinError error = ErrorKind::Io;
    std::error_code io;
    // TooLarge: the plaintext length; for a stream, the largest length that
    // fits, which the stream went past.
    std::uint64_t input_size = 0;
    bool past_limit = false;
};

template <class T>
using StepResult = std::expected<T, StepError>;

// ---- outputs ---------------------------------------------------------------

// Where a finished file goes. The road makes a temporary file in `folder`,
// writes it and hands it to `commit` once complete; `commit` names it and
// gives the path (std::errc::file_exists when no name could be taken).
struct OutputPlan {
    std::filesystem::path folder;
    std::function<std::expected<std::filesystem::path, std::error_code>(AtomicFile&)> commit;
};
// A temporary beside `target`, renamed over it (only when `replace`, else
// file_exists when the name is taken).
OutputPlan output_to(const std::filesystem::path& target, bool replace);

// ---- plain input -----------------------------------------------------------

// A file opened for encryption. Regular files have a size to plan with and
// are read exactly that far; pipes and sockets are read to their end, but
// never beyond what could be encrypted. Folders, devices and the kernel's
// pseudo-files (whose size tells nothing) are refused before anything is read.
class PlainInput {
public:
    static std::expected<PlainInput, std::error_code> open(const std::filesystem::path& path);

    // The length of a regular file; nullopt for a stream.
    std::optional<std::uint64_t> known_size() const { return size_; }
    int fd() const { return fd_.get(); }

private:
    PlainInput(UniqueFd fd, std::optional<std::uint64_t> size) : fd_(std::move(fd)), size_(size) {}
    UniqueFd fd_;
    std::optional<std::uint64_t> size_;
};

// ---- sealing ---------------------------------------------------------------

// Threads that seal or open chunks at once; 0 picks one per usable processor
// (at most 4).
struct PipelineOptions {
    unsigned lanes = 0;
};

// Exact length of the chunked header of `doc` (its members but the sealing
// ones) for `plaintext_size` bytes, or nullopt when it would end beyond the
// scan window. Sizes up to the one-piece limit have no chunked header.
std::optional<std::uint64_t> chunked_header_length(const TavrinDoc& doc, std::uint64_t plaintext_size);
// Whether a plaintext of this size gives a document that opens again.
bool document_fits(const TavrinDoc& doc, std::uint64_t plaintext_size);

struct SealedDocument {
    std::filesystem::path path;
    bool chunked = false;
    std::uint64_t plaintext_size = 0;
    std::size_t chunks = 0;
};

// Reads the input, seals it under `key` with `cipher` and writes the
// document: `doc` brings every member but keyNonce, keyTag, content,
// streamingMode, chunkSize and chunkTags. At most kOnePieceLimit bytes go
// one piece; above that, chunks of kChunkSize. The bytes are those the
// format defines; nothing appears under the output's name unless complete.
// `chunked` of a failure tells the layout chosen (for the messages).
struct SealFailure {
    StepError error;
    bool chunked = false;
};
std::expected<SealedDocument, SealFailure> seal_document(PlainInput& input, TavrinDoc doc, AeadCipher cipher,
                                                         std::span<const std::uint8_t> key, const OutputPlan& output,
                                                         const PipelineOptions& options = {});

// ---- opening ---------------------------------------------------------------

// Decodes a document's nonce (standard base64 of exactly 12 bytes).
std::optional<std::array<std::uint8_t, kNonceLength>> decode_nonce(std::string_view text);

// Opens a one-piece document's content (decoded, opened in place) and writes
// the plaintext. Failures: Open with KeyDerivation (key not 32 bytes),
// Base64Decoding (nonce, then tag) or InvalidPassword; then the output steps.
StepResult<std::filesystem::path> open_one_piece(AeadCipher cipher, SecretBytes& content,
                                                 std::span<const std::uint8_t> key, std::string_view nonce_b64,
                                                 std::string_view tag_b64, const OutputPlan& output);

// A chunked document ready to open: the cipher, key and base nonce already
// checked by the caller, the tags as recorded and the chunk length in use
// (the console takes the document's `chunkSize`, the window 1,048,576).
struct ChunkedOpening {
    AeadCipher cipher;
    std::span<const std::uint8_t> key;
    std::array<std::uint8_t, kNonceLength> base_nonce{};
    std::span<const std::string> tags;
    std::int64_t chunk_size = kChunkSize;
};

// Largest chunk length a reader accepts: buffers are sized from it.
inline constexpr std::int64_t kMaxChunkSize = 64 * 1024 * 1024;

// Where the payload of a chunked document lies.
struct PayloadRange {
    UniqueFd fd;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};
// Opens `document` again and finds its payload: OpenDocument, ScanHeader or
// NoHeader on failure.
StepResult<PayloadRange> locate_payload(const std::filesystem::path& document);

// Opens every chunk and writes the plaintext; the output is created only
// once the first chunk has opened. Layout (InvalidEncryptedFileFormat) when
// there are no tags, the chunk length is not in 1..kMaxChunkSize, or the
// payload is not exactly the chunks the tags cover; then per chunk in order
// Tag, ReadDocument, Open (InvalidPassword), CreateOutput, WritePayload; then
// Commit. The first failing chunk decides, as if they ran one by one.
StepResult<std::filesystem::path> open_chunked(const PayloadRange& payload, const ChunkedOpening& opening,
                                               const OutputPlan& output, const PipelineOptions& options = {});

}  // namespace tavrin
