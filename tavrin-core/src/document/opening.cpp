/*
 * Turns encrypted documents back into plain files, either from content already in memory or from a
 * payload read chunk by chunk. For the chunked form, the descriptor and range found by
 * locate_payload go to open_chunked, which gives the chunk ring its read, transform and write
 * steps. Both forms authenticate data before writing it to a temporary file, and call the plan's
 * commit only after every byte is written. Failures come back as a StepError naming the step that
 * stopped the work.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "crypto/kdf.hpp"
#include "document/chunk_ring.hpp"
#include "document/pipeline.hpp"
#include "document/pipeline_io.hpp"
#include "util/base64.hpp"
#include "util/regular_file.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

using detail::ChunkTag;
using detail::core_failure;
using detail::io_failure;
using detail::last_error;
using detail::read_full;

// Checks the text length before decoding, so the fixed buffer is never offered a longer text: 16
// bytes take exactly 24 base64 characters. The decoded length is checked as well, since a text of
// the right length can still hold fewer bytes through its padding.
std::optional<ChunkTag> decode_tag(std::string_view text) {
    std::array<std::uint8_t, base64_decoded_capacity(base64_encoded_length(kTagLength))> buf{};
    if (text.size() != base64_encoded_length(kTagLength)) return std::nullopt;
    auto n = base64_decode_into(text, buf);
    if (!n || *n != kTagLength) return std::nullopt;
    ChunkTag tag{};
    std::copy_n(buf.begin(), kTagLength, tag.begin());
    return tag;
}

}  // namespace

// Works like decode_tag: the text must be 16 characters long and give exactly 12 bytes, otherwise
// the result is nullopt.
std::optional<std::array<std::uint8_t, kNonceLength>> decode_nonce(std::string_view text) {
    std::array<std::uint8_t, base64_decoded_capacity(base64_encoded_length(kNonceLength))> buf{};
    if (text.size() != base64_encoded_length(kNonceLength)) return std::nullopt;
    auto n = base64_decode_into(text, buf);
    if (!n || *n != kNonceLength) return std::nullopt;
    std::array<std::uint8_t, kNonceLength> nonce{};
    std::copy_n(buf.begin(), kNonceLength, nonce.begin());
    return nonce;
}

StepResult<fs::path> open_one_piece(AeadCipher cipher, SecretBytes& content, std::span<const std::uint8_t> key,
                                    std::string_view nonce_b64, std::string_view tag_b64, const OutputPlan& output) {
    if (key.size() != kKeyLength) return std::unexpected(core_failure(Step::Open, ErrorKind::KeyDerivation));
    const auto nonce = decode_nonce(nonce_b64);
    if (!nonce) return std::unexpected(core_failure(Step::Open, ErrorKind::Base64Decoding));
    const auto tag = decode_tag(tag_b64);
    if (!tag) return std::unexpected(core_failure(Step::Open, ErrorKind::Base64Decoding));
    auto opener = ChunkOpener::create(cipher, key, *nonce);
    // Input and output are the same buffer, so `content` holds the plaintext afterwards. A cipher
    // that cannot be set up and a failed authentication give the same error. The output file is
    // made only after this, so a failure here leaves nothing on disk.
    if (!opener || !opener->open(*nonce, content, content, *tag))
        return std::unexpected(core_failure(Step::Open, ErrorKind::InvalidPassword));

    auto file = AtomicFile::create_in(output.folder);
    if (!file) return std::unexpected(io_failure(Step::CreateOutput, file.error()));
    if (auto ec = file->write(std::span<const std::uint8_t>(content)))
        return std::unexpected(io_failure(Step::WritePayload, ec));
    auto path = output.commit(*file);
    if (!path) return std::unexpected(io_failure(Step::Commit, path.error()));
    return *path;
}

StepResult<PayloadRange> locate_payload(const fs::path& document) {
    auto opened = open_for_reading(document);
    if (!opened) return std::unexpected(io_failure(Step::OpenDocument, opened.error()));
    PayloadRange range;
    // From here the range owns the descriptor, so each early return below closes it; `raw` is only
    // borrowed.
    range.fd = std::move(*opened);
    const int raw = range.fd.get();
    auto header = find_header_end(raw);
    if (!header) return std::unexpected(core_failure(Step::ScanHeader, header.error()));
    // The outer result tells of a failed scan, the inner optional of a scan that found no header
    // end.
    if (!*header) return std::unexpected(core_failure(Step::NoHeader, ErrorKind::InvalidEncryptedFileFormat));
    struct stat st {};
    if (::fstat(raw, &st) != 0) return std::unexpected(io_failure(Step::OpenDocument, last_error()));
    // The sizes are unsigned: a file of 400 bytes with a header end at 500 would make the
    // subtraction below wrap to a huge payload.
    if (static_cast<std::uint64_t>(st.st_size) < **header)
        return std::unexpected(io_failure(Step::OpenDocument, std::errc::io_error));
    range.offset = **header;
    range.size = static_cast<std::uint64_t>(st.st_size) - **header;
    return range;
}

StepResult<fs::path> open_chunked(const PayloadRange& payload, const ChunkedOpening& opening, const OutputPlan& output,
                                  const PipelineOptions& options) {
    // An empty tag list would "open" to an empty file under any password;
    // bytes beyond the chunks the tags cover would be dropped unread.
    const auto layout = core_failure(Step::Layout, ErrorKind::InvalidEncryptedFileFormat);
    // The chunk size is signed and comes from the caller, so its range is checked before it is
    // cast, divided by or used to size buffers.
    if (opening.tags.empty() || opening.chunk_size <= 0 || opening.chunk_size > kMaxChunkSize)
        return std::unexpected(layout);
    const auto chunk_size = static_cast<std::uint64_t>(opening.chunk_size);
    // Rounds up without adding to the size, which could overflow. A payload of 2,500,000 bytes in
    // chunks of 1,048,576 gives 2 whole chunks and a rest of 402,848, so 3.
    const std::uint64_t chunks = payload.size / chunk_size + (payload.size % chunk_size != 0 ? 1 : 0);
    // Chunk numbers are passed to the opener as 32 bits, so the last index may be at most
    // UINT32_MAX. Past this line there is at least one chunk, and each index has a tag.
    if (chunks != opening.tags.size() || chunks > std::uint64_t{UINT32_MAX} + 1) return std::unexpected(layout);

    // One opener per lane, so threads never share one. The ring may use fewer lanes to limit its
    // buffers: chunks of 64 MiB leave it two slots and so at most two lanes, and further openers
    // stay idle.
    const unsigned lanes = static_cast<unsigned>(std::min<std::uint64_t>(detail::lane_count(options.lanes), chunks));
    std::vector<ChunkOpener> openers;
    openers.reserve(lanes);
    for (unsigned k = 0; k < lanes; ++k) {
        auto opener = ChunkOpener::create(opening.cipher, opening.key, opening.base_nonce);
        if (!opener) return std::unexpected(core_failure(Step::Open, opener.error()));
        openers.push_back(std::move(*opener));
    }

    // Filled by the first write. The hooks below refer to locals of this function, which is sound
    // because run_chunk_ring joins its threads before it returns.
    std::optional<AtomicFile> file;
    detail::RingHooks hooks;
    hooks.read = [&](std::uint64_t i, std::span<std::uint8_t> data, ChunkTag& tag) -> StepResult<std::size_t> {
        // The tag is decoded before the payload is read, so a malformed tag is reported ahead of a
        // read error for the same chunk.
        auto decoded = decode_tag(opening.tags[static_cast<std::size_t>(i)]);
        if (!decoded) return std::unexpected(core_failure(Step::Tag, ErrorKind::Base64Decoding));
        tag = *decoded;
        const std::uint64_t from = i * chunk_size;
        // Only the last chunk can be shorter: with the 2,500,000 bytes above, chunk 2 starts at
        // 2,097,152 and has 402,848 left.
        const auto len = static_cast<std::size_t>(std::min(chunk_size, payload.size - from));
        auto got = read_full(payload.fd.get(), data.first(len), payload.offset + from);
        if (!got) return std::unexpected(io_failure(Step::ReadDocument, got.error()));
        // The size was taken when the payload was located, so fewer bytes now mean the file has
        // shrunk since.
        if (*got != len) return std::unexpected(io_failure(Step::ReadDocument, std::errc::io_error));
        return len;
    };
    hooks.transform = [&](unsigned lane, std::uint64_t i, std::span<std::uint8_t> data,
                          ChunkTag& tag) -> std::optional<StepError> {
        if (!openers[lane].open_chunk(static_cast<std::uint32_t>(i), data, data, tag))
            return core_failure(Step::Open, ErrorKind::DecryptContent);
        return std::nullopt;
    };
    hooks.write = [&](std::uint64_t i, std::span<const std::uint8_t> data,
                      const ChunkTag&) -> std::optional<StepError> {
        // Writes come from one thread in chunk order, so `file` needs no lock and is made by chunk
        // 0.
        if (!file) {
            // Made only once a chunk has opened, so a wrong password is
            // reported as such even where the output cannot be written.
            auto made = AtomicFile::create_in(output.folder);
            if (!made) return io_failure(Step::CreateOutput, made.error());
            file.emplace(std::move(*made));
        }
        // The tags lie outside the payload, so a chunk has the same offset in the plaintext as in
        // the payload.
        if (auto ec = file->write_at(i * chunk_size, data)) return io_failure(Step::WritePayload, ec);
        return std::nullopt;
    };
    auto ring = detail::run_chunk_ring(chunks, static_cast<std::size_t>(chunk_size), lanes, hooks);
    if (ring.error) return std::unexpected(*ring.error);
    // `file` is set here: there is at least one chunk, and a run without error has written them
    // all.
    auto path = output.commit(*file);
    if (!path) return std::unexpected(io_failure(Step::Commit, path.error()));
    return *path;
}

}  // namespace tavrin
