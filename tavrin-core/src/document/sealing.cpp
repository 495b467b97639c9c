#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "crypto/random.hpp"
#include "document/chunk_ring.hpp"
#include "document/pipeline.hpp"
#include "document/pipeline_io.hpp"
#include "util/base64.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

using detail::ChunkTag;
using detail::core_failure;
using detail::io_failure;
using detail::last_error;
using detail::read_full;
using detail::stream_too_large;
using detail::too_large;

std::unexpected<SealFailure> failed(StepError e, bool chunked) {
    return std::unexpected(SealFailure{std::move(e), chunked});
}

// The document with stand-ins of the final lengths for what sealing adds.
TavrinDoc chunked_shape(TavrinDoc doc, std::uint64_t chunks) {
    doc.keyNonce = std::string(base64_encoded_length(kNonceLength), 'A');
    doc.keyTag.clear();
    doc.content.clear();
    doc.streamingMode = true;
    doc.chunkSize = static_cast<std::int32_t>(kChunkSize);
    doc.chunkTags =
        std::vector<std::string>(static_cast<std::size_t>(chunks), std::string(base64_encoded_length(kTagLength), 'A'));
    return doc;
}

std::uint64_t chunks_for(std::uint64_t size) { return size / kChunkSize + (size % kChunkSize != 0 ? 1 : 0); }

// Most chunks whose header still fits the scan window.
std::uint64_t max_chunks(const TavrinDoc& doc) {
    std::uint64_t lo = 0, hi = HEADER_SCAN_LIMIT / 30 + 1;  // every tag line is over 30 bytes
    while (lo + 1 < hi) {
        std::uint64_t mid = (lo + hi) / 2;
        (chunked_header_length(doc, mid * kChunkSize) ? lo : hi) = mid;
    }
    return lo;
}

Result<std::string> render_sealed(TavrinDoc& doc, std::string nonce_b64, std::vector<std::string> tags) {
    doc.keyNonce = std::move(nonce_b64);
    doc.keyTag.clear();
    doc.content.clear();
    doc.streamingMode = true;
    doc.chunkSize = static_cast<std::int32_t>(kChunkSize);
    doc.chunkTags = std::move(tags);
    return render_document(doc);
}

constexpr std::uint64_t kPage = 4096;

std::expected<SealedDocument, SealFailure> commit(AtomicFile& file, const OutputPlan& output, SealedDocument done) {
    auto path = output.commit(file);
    if (!path) return failed(io_failure(Step::Commit, path.error()), done.chunked);
    done.path = std::move(*path);
    return done;
}

// One piece: sealed in place, and the base64 content written in slices
// straight between the two halves of the rendered text.
std::expected<SealedDocument, SealFailure> seal_one_piece(SecretBytes& plain, TavrinDoc& doc, AeadCipher cipher,
                                                          std::span<const std::uint8_t> key, const OutputPlan& output) {
    std::array<std::uint8_t, kNonceLength> nonce{};
    fill_random(nonce);
    ChunkTag tag{};
    if (auto s = detail::seal_with_nonce(cipher, key, nonce, {}, plain, plain, tag); !s)
        return failed(core_failure(Step::Seal, s.error()), false);
    doc.keyNonce = base64_encode(nonce);
    doc.keyTag = base64_encode(tag);
    doc.content.clear();
    doc.streamingMode = false;
    doc.chunkSize.reset();
    doc.chunkTags.reset();
    auto text = render_document(doc);
    if (!text) return failed(core_failure(Step::Render, text.error()), false);
    // Members are sorted and only "cipherAlgo" comes before "content"; a
    // raw line break never occurs inside a written string.
    constexpr std::string_view kMember = "\n  \"content\": \"";
    const std::size_t at = text->find(kMember);
    if (at == std::string::npos) return failed(core_failure(Step::Render, ErrorKind::DataConversion), false);
    const std::string_view head = std::string_view(*text).substr(0, at + kMember.size());
    const std::string_view tail = std::string_view(*text).substr(at + kMember.size());

    auto file = AtomicFile::create_in(output.folder);
    if (!file) return failed(io_failure(Step::CreateOutput, file.error()), false);
    if (auto ec = file->write(head)) return failed(io_failure(Step::WriteHeader, ec), false);
    constexpr std::size_t kSlice = 3 * 16384;
    std::string encoded(base64_encoded_length(kSlice), '\0');
    for (std::size_t at_byte = 0; at_byte < plain.size(); at_byte += kSlice) {
        auto piece = std::span<const std::uint8_t>(plain).subspan(at_byte, std::min(kSlice, plain.size() - at_byte));
        const std::size_t n = base64_encoded_length(piece.size());
        base64_encode_into(piece, encoded.data());
        if (auto ec = file->write(std::string_view(encoded.data(), n)))
            return failed(io_failure(Step::WriteHeader, ec), false);
    }
    if (auto ec = file->write(tail)) return failed(io_failure(Step::WriteHeader, ec), false);
    return commit(*file, output, SealedDocument{{}, false, plain.size(), 0});
}

// Reads the rest of a stream whose first bytes are in `head`, chunk by chunk.
class StreamChunks {
public:
    StreamChunks(int fd, const SecretBytes& head) : fd_(fd), head_(head) {}

    std::expected<std::size_t, std::error_code> next(std::span<std::uint8_t> out) {
        std::size_t got = 0;
        if (used_ < head_.size()) {
            got = std::min(out.size(), head_.size() - used_);
            std::copy_n(head_.data() + used_, got, out.data());
            used_ += got;
        }
        if (got == out.size() || ended_) return got;
        auto more = read_full(fd_, out.subspan(got), std::nullopt);
        if (!more) return std::unexpected(more.error());
        if (got + *more < out.size()) ended_ = true;
        return got + *more;
    }

private:
    int fd_;
    const SecretBytes& head_;
    std::size_t used_ = 0;
    bool ended_ = false;
};

// Chunks of a regular file, each read whole at its place.
std::expected<SealedDocument, SealFailure> seal_chunked(PlainInput& input, std::optional<StreamChunks> stream,
                                                        TavrinDoc& doc, AeadCipher cipher,
                                                        std::span<const std::uint8_t> key, const OutputPlan& output,
                                                        const PipelineOptions& options) {
    const std::optional<std::uint64_t> size = input.known_size();
    const unsigned lanes = detail::lane_count(options.lanes);
    auto sealers = ChunkSealer::create_lanes(cipher, key, lanes);
    if (!sealers) return failed(core_failure(Step::Seal, sealers.error()), true);

    // A file's header length is known before any chunk is sealed (every tag
    // has the same length), so the payload goes in behind room for it and
    // the header is written at the end. A stream's payload goes in behind
    // room for the longest header, held in the page cache, and is moved down
    // behind its header once its length is known: that move is what reaches
    // the device, once.
    std::uint64_t payload_at = 0;
    std::uint64_t chunk_limit = 0;
    if (size) {
        auto length = chunked_header_length(doc, *size);
        if (!length) return failed(too_large(*size), true);
        payload_at = *length;
    } else {
        chunk_limit = max_chunks(doc);
        const auto longest = chunked_header_length(doc, chunk_limit * kChunkSize);
        if (!longest) return failed(core_failure(Step::Render, ErrorKind::DataConversion), true);
        // A chunk's length beyond it, so that the move goes in pieces of at
        // least that much that never overlap.
        payload_at = (*longest + kPage - 1) / kPage * kPage + kChunkSize;
    }
    auto file = AtomicFile::create_in(output.folder);
    if (!file) return failed(io_failure(Step::CreateOutput, file.error()), true);

    std::vector<std::string> tags(size ? static_cast<std::size_t>(chunks_for(*size)) : 0);
    std::uint64_t payload_size = 0;  // on the writer's thread until the ring ends
    detail::RingHooks hooks;
    hooks.read = [&](std::uint64_t i, std::span<std::uint8_t> data, ChunkTag&) -> StepResult<std::size_t> {
        if (size) {
            const std::uint64_t from = i * kChunkSize;
            const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, *size - from));
            auto got = read_full(input.fd(), data.first(len), from);
            if (!got) return std::unexpected(io_failure(Step::ReadInput, got.error()));
            // A file that shrank while it was read would be cut short.
            if (*got != len) return std::unexpected(io_failure(Step::ReadInput, std::errc::io_error));
            return len;
        }
        auto got = stream->next(data);
        if (!got) return std::unexpected(io_failure(Step::ReadInput, got.error()));
        if (*got > 0 && i >= chunk_limit)
            return std::unexpected(stream_too_large(std::max(kOnePieceLimit, chunk_limit * kChunkSize)));
        return *got;
    };
    hooks.transform = [&](unsigned lane, std::uint64_t i, std::span<std::uint8_t> data,
                          ChunkTag& tag) -> std::optional<StepError> {
        auto sealed = (*sealers)[lane].seal_chunk(static_cast<std::uint32_t>(i), data, data, tag);
        if (!sealed) return core_failure(Step::Seal, sealed.error());
        return std::nullopt;
    };
    hooks.write = [&](std::uint64_t i, std::span<const std::uint8_t> data,
                      const ChunkTag& tag) -> std::optional<StepError> {
        std::string text = base64_encode(tag);
        if (size)
            tags[static_cast<std::size_t>(i)] = std::move(text);
        else
            tags.push_back(std::move(text));
        const std::uint64_t at = payload_at + i * kChunkSize;
        if (auto ec = size ? file->write_at(at, data) : file->write_held_at(at, data))
            return io_failure(Step::WritePayload, ec);
        payload_size += data.size();
        return std::nullopt;
    };
    auto ring =
        detail::run_chunk_ring(size ? std::optional(chunks_for(*size)) : std::nullopt, kChunkSize, lanes, hooks);
    if (ring.error) return failed(*ring.error, true);

    if (size) {
        // A file that grew while it was read would be cut short without notice.
        std::uint8_t probe = 0;
        auto extra = read_full(input.fd(), std::span(&probe, 1), *size);
        if (!extra || *extra != 0) return failed(io_failure(Step::ReadInput, std::errc::io_error), true);
    }
    const std::uint64_t plain_size = payload_size;

    auto header = render_sealed(doc, (*sealers)[0].base_nonce_b64(), std::move(tags));
    if (!header) return failed(core_failure(Step::Render, header.error()), true);
    if (size && header->size() != payload_at)
        return failed(core_failure(Step::Render, ErrorKind::DataConversion), true);
    if (!size) {
        if (auto ec = file->move_down(payload_at, header->size(), plain_size))
            return failed(io_failure(Step::WritePayload, ec), true);
    }
    const auto header_bytes = std::span(reinterpret_cast<const std::uint8_t*>(header->data()), header->size());
    if (auto ec = file->write_at(0, header_bytes)) return failed(io_failure(Step::WriteHeader, ec), true);
    return commit(*file, output, SealedDocument{{}, true, plain_size, static_cast<std::size_t>(ring.chunks)});
}

}  // namespace

std::optional<std::uint64_t> chunked_header_length(const TavrinDoc& doc, std::uint64_t plaintext_size) {
    const std::uint64_t chunks = chunks_for(plaintext_size);
    if (chunks > HEADER_SCAN_LIMIT / 30) return std::nullopt;  // every tag line is over 30 bytes
    auto text = render_document(chunked_shape(doc, chunks));
    if (!text) return std::nullopt;
    return text->size();
}

bool document_fits(const TavrinDoc& doc, std::uint64_t plaintext_size) {
    return plaintext_size <= kOnePieceLimit || chunked_header_length(doc, plaintext_size).has_value();
}

std::expected<SealedDocument, SealFailure> seal_document(PlainInput& input, TavrinDoc doc, AeadCipher cipher,
                                                         std::span<const std::uint8_t> key, const OutputPlan& output,
                                                         const PipelineOptions& options) {
    if (const auto size = input.known_size()) {
        if (*size > kOnePieceLimit) return seal_chunked(input, std::nullopt, doc, cipher, key, output, options);
        SecretBytes plain(static_cast<std::size_t>(*size));
        auto got = read_full(input.fd(), plain, 0);
        if (!got) return failed(io_failure(Step::ReadInput, got.error()), false);
        std::uint8_t probe = 0;
        auto extra = read_full(input.fd(), std::span(&probe, 1), *size);
        if (*got != *size || !extra || *extra != 0)
            return failed(io_failure(Step::ReadInput, std::errc::io_error), false);
        return seal_one_piece(plain, doc, cipher, key, output);
    }
    // A stream: its first bytes decide the layout.
    SecretBytes head(static_cast<std::size_t>(kOnePieceLimit) + 1);
    auto got = read_full(input.fd(), head, std::nullopt);
    if (!got) return failed(io_failure(Step::ReadInput, got.error()), false);
    if (*got <= kOnePieceLimit) {
        head.resize(*got);
        return seal_one_piece(head, doc, cipher, key, output);
    }
    return seal_chunked(input, StreamChunks(input.fd(), head), doc, cipher, key, output, options);
}

}  // namespace tavrin
