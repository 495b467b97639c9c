/*
 * Turns one zip entry's packed bytes into plain bytes, whichever supported method packed them.
 * decode_entry picks a function by method number; except for Deflate64, which goes straight to
 * inflate64, these wrap a decoder in a step lambda and hand it to pump. pump owns the two buffers,
 * refills the input from the source, passes output to the sink, and turns the More, End or Failed
 * of a step into the final result. Library decoder state belongs to the wrapping function and is
 * freed when that returns, so nothing carries over from one entry to the next.
 */
#include "zip/entry_decoders.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "zip/central_directory.hpp"

namespace corvalen::zip {
namespace {

// Size of pump's input and output buffers. It fits the 32-bit counters of zlib and bzip2, so the
// narrowing casts in their steps lose nothing.
constexpr std::size_t kBlock = 65536;
// Beyond the dictionary, an LZMA decoder needs some tens of KiB.
constexpr std::uint64_t kLzmaMemoryLimit = kMaxDecoderMemory + (std::uint64_t{1} << 20);
// A base-2 logarithm: 2^27 bytes is the 128 MiB named in decompress_zstd's error text, so the two
// change together.
constexpr int kZstdWindowLogMax = 27;

// More also covers a step that got nowhere for lack of input; pump decides whether that means the
// data ended early.
enum class Step { More, End, Failed };

// pump looks at status and message only after Failed, which is why the steps can return a bare
// {Step::End} or {Step::More}.
struct StepOutcome {
    Step step;
    InflateStatus status = InflateStatus::Corrupt;  // when Failed
    std::string message;
};

// Runs a streaming decoder over the source. `step(in, in_left, out,
// out_left, at_end)` advances `in`/`in_left` past what it consumed and
// lowers `out_left` by what it produced.
template <class StepFn>
InflateResult pump(const ByteSource& source, const ByteSink& sink, StepFn step,
                   std::span<const std::uint8_t> prefix = {}) {
    auto in_buf = std::make_unique<std::uint8_t[]>(kBlock);
    auto out_buf = std::make_unique<std::uint8_t[]>(kBlock);
    // The prefix is consumed first, as if the source had delivered it. It is read in place, so the
    // caller's bytes must stay alive until pump returns.
    const std::uint8_t* in = prefix.data();
    std::size_t in_left = prefix.size();
    bool at_end = false;
    for (;;) {
        // Refilling waits until the step has taken everything, because a refill overwrites the
        // buffer from its start. After the source has returned 0 it is not called again.
        if (in_left == 0 && !at_end) {
            std::ptrdiff_t n = source(std::span(in_buf.get(), kBlock));
            if (n < 0) return {InflateStatus::SourceFailed, {}};
            if (n == 0) {
                // The step still runs with no input, since a decoder may hold output that did not
                // fit in the last block.
                at_end = true;
            } else {
                in = in_buf.get();
                in_left = static_cast<std::size_t>(n);
            }
        }
        std::size_t before = in_left;
        std::size_t out_left = kBlock;
        StepOutcome r = step(in, in_left, out_buf.get(), out_left, at_end);
        std::size_t produced = kBlock - out_left;
        // Output goes out before the outcome is looked at, so bytes that come with End or Failed
        // still reach the sink. A sink that refuses them takes precedence over both.
        if (produced > 0 && !sink(std::span<const std::uint8_t>(out_buf.get(), produced)))
            return {InflateStatus::SinkStopped, {}};
        if (r.step == Step::End) return {InflateStatus::Ok, {}};
        if (r.step == Step::Failed) return {r.status, std::move(r.message)};
        // With the source finished and nothing produced, another round could bring no change, so a
        // truncated stream ends here instead of looping for ever.
        if (at_end && in_left == 0 && before == 0 && produced == 0) return {InflateStatus::Corrupt, "data ends early"};
    }
}

StepOutcome corrupt(std::string message) { return {Step::Failed, InflateStatus::Corrupt, std::move(message)}; }

InflateResult copy_stored(const ByteSource& source, const ByteSink& sink) {
    return pump(source, sink,
                [](const std::uint8_t*& in, std::size_t& in_left, std::uint8_t* out, std::size_t& out_left,
                   bool at_end) -> StepOutcome {
                    // Stored data has no end mark of its own, so the end of the source is the end
                    // of the entry. An empty entry ends here on its first step.
                    if (at_end && in_left == 0) return {Step::End};
                    std::size_t n = std::min(in_left, out_left);
                    std::copy_n(in, n, out);
                    in += n;
                    in_left -= n;
                    out_left -= n;
                    return {Step::More};
                });
}

InflateResult inflate_deflate(const ByteSource& source, const ByteSink& sink) {
    z_stream zs{};
    // Negative window bits select raw Deflate: zip entries carry neither the zlib header nor its
    // checksum trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return {InflateStatus::Corrupt, "cannot start the Deflate decoder"};
    // Created only after a successful start, it then ends the decoder on each way out, including a
    // sink that stops early.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    return pump(source, sink,
                [&](const std::uint8_t*& in, std::size_t& in_left, std::uint8_t* out, std::size_t& out_left,
                    bool) -> StepOutcome {
                    zs.next_in = const_cast<Bytef*>(in);
                    zs.avail_in = static_cast<uInt>(in_left);
                    zs.next_out = out;
                    zs.avail_out = static_cast<uInt>(out_left);
                    // zlib leaves the unread count in avail_in: with 1000 bytes given and 200 left
                    // over, `in` moves on by 800 and the 200 are offered again in the next step.
                    int rc = inflate(&zs, Z_NO_FLUSH);
                    in += in_left - zs.avail_in;
                    in_left = zs.avail_in;
                    out_left = zs.avail_out;
                    if (rc == Z_STREAM_END) return {Step::End};
                    // Z_BUF_ERROR only says that no progress was possible with the buffers given.
                    // It is not fatal: pump brings more input or reports the early end.
                    if (rc == Z_OK || rc == Z_BUF_ERROR) return {Step::More};
                    return corrupt(zs.msg ? zs.msg : "invalid Deflate data");
                });
}

InflateResult decompress_bzip2(const ByteSource& source, const ByteSink& sink) {
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return {InflateStatus::Corrupt, "cannot start the BZIP2 decoder"};
    std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&bz, BZ2_bzDecompressEnd);
    return pump(source, sink,
                [&](const std::uint8_t*& in, std::size_t& in_left, std::uint8_t* out, std::size_t& out_left,
                    bool) -> StepOutcome {
                    bz.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in));
                    bz.avail_in = static_cast<unsigned>(in_left);
                    bz.next_out = reinterpret_cast<char*>(out);
                    bz.avail_out = static_cast<unsigned>(out_left);
                    int rc = BZ2_bzDecompress(&bz);
                    in += in_left - bz.avail_in;
                    in_left = bz.avail_in;
                    out_left = bz.avail_out;
                    if (rc == BZ_STREAM_END) return {Step::End};
                    // BZ_OK comes back even when the decoder is starved of input, so a cut-off
                    // stream is caught by pump's check and not here.
                    if (rc == BZ_OK) return {Step::More};
                    return corrupt("invalid BZIP2 data");
                });
}

// Shared by decoding and by failed decoder starts, which use just the message. The memory-limit
// code alone becomes TooLarge; its text repeats the value of kMaxDecoderMemory.
StepOutcome lzma_failure(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEMLIMIT_ERROR:
            return {Step::Failed, InflateStatus::TooLarge, "the entry's dictionary needs more than 256 MiB"};
        case LZMA_MEM_ERROR:
            return corrupt("out of memory");
        case LZMA_FORMAT_ERROR:
            return corrupt("not an XZ stream");
        case LZMA_OPTIONS_ERROR:
            return corrupt("unsupported LZMA options");
        case LZMA_BUF_ERROR:
            return corrupt("data ends early");
        default:
            return corrupt("invalid LZMA data");
    }
}

// Frees what liblzma allocated inside the stream, not the lzma_stream itself, which lives on the
// caller's stack.
struct LzmaEnd {
    void operator()(lzma_stream* s) const { lzma_end(s); }
};

// `total_out_ends`: with no end marker the stream ends once this many bytes
// came out (LZMA in zip); XZ streams always end with their own footer.
InflateResult run_lzma(lzma_stream& strm, const ByteSource& source, const ByteSink& sink,
                       std::optional<std::uint64_t> total_out_ends, std::span<const std::uint8_t> prefix = {}) {
    // Takes over ending the decoder, so callers start it, pass it in and do no cleanup of their
    // own.
    std::unique_ptr<lzma_stream, LzmaEnd> guard(&strm);
    return pump(
        source, sink,
        [&](const std::uint8_t*& in, std::size_t& in_left, std::uint8_t* out, std::size_t& out_left,
            bool at_end) -> StepOutcome {
            strm.next_in = in;
            strm.avail_in = in_left;
            strm.next_out = out;
            strm.avail_out = out_left;
            std::uint64_t out_before = strm.total_out;
            // LZMA_FINISH announces that no input will follow, which suits XZ with its footer.
            // With a known size the action stays LZMA_RUN, and the byte count below decides
            // whether the end is genuine.
            lzma_ret rc = lzma_code(&strm, at_end && !total_out_ends ? LZMA_FINISH : LZMA_RUN);
            in += in_left - strm.avail_in;
            in_left = strm.avail_in;
            out_left = strm.avail_out;
            if (rc == LZMA_STREAM_END) return {Step::End};
            // LZMA_BUF_ERROR means no progress, not damage, so it passes on to the end-of-data
            // check.
            if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return lzma_failure(rc);
            // An unchanged total shows that the decoder has nothing left to flush. For an LZMA
            // entry of 5000 bytes without an end marker, the step after the last output finds
            // total_out at 5000 and ends well; at 4200 the entry is corrupt.
            if (at_end && in_left == 0 && strm.total_out == out_before) {
                if (total_out_ends && strm.total_out == *total_out_ends) return {Step::End};
                return corrupt("data ends early");
            }
            return {Step::More};
        },
        prefix);
}

// Zip's LZMA entries: a 2-byte version, a 2-byte properties length (5),
// the properties (lc/lp/pb, 4-byte dictionary size), then the raw stream.
// The decoder is given the .lzma header it expects, with a dictionary no
// larger than the entry (a stream never reaches back beyond its own start).
InflateResult decompress_lzma(std::uint64_t uncompressed_size, const ByteSource& source, const ByteSink& sink) {
    std::array<std::uint8_t, 9> head{};
    std::size_t got = 0;
    // A source may deliver fewer bytes than asked for, so the nine bytes are gathered in a loop;
    // an entry shorter than that is corrupt.
    while (got < head.size()) {
        std::ptrdiff_t n = source(std::span(head.data() + got, head.size() - got));
        if (n < 0) return {InflateStatus::SourceFailed, {}};
        if (n == 0) return {InflateStatus::Corrupt, "data ends early"};
        got += static_cast<std::size_t>(n);
    }
    if (head[2] != 5 || head[3] != 0) return {InflateStatus::Corrupt, "unsupported LZMA properties"};
    std::uint64_t dict = static_cast<std::uint64_t>(head[5]) | static_cast<std::uint64_t>(head[6]) << 8 |
                         static_cast<std::uint64_t>(head[7]) << 16 | static_cast<std::uint64_t>(head[8]) << 24;
    // The lower bound keeps tiny entries at a workable size. A 64 MiB dictionary on a 10,000-byte
    // entry shrinks to 10,000, on a 100-byte entry to 4096. Shrinking before the limit check lets
    // a small entry through even if it names a huge dictionary.
    dict = std::min(dict, std::max<std::uint64_t>(uncompressed_size, 4096));
    if (dict > kMaxDecoderMemory) return {InflateStatus::TooLarge, "the entry's dictionary needs more than 256 MiB"};
    // One byte of properties, four of dictionary size, low byte first, and eight of uncompressed
    // size. run_lzma passes it on as pump's prefix, ahead of the raw stream.
    std::array<std::uint8_t, 13> header{};
    header[0] = head[4];
    for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<std::uint8_t>(dict >> (8 * i));
    std::fill(header.begin() + 5, header.end(), 0xFF);  // size unknown: an end marker may follow

    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret rc = lzma_alone_decoder(&strm, kLzmaMemoryLimit);
    if (rc != LZMA_OK) return {InflateStatus::Corrupt, lzma_failure(rc).message};
    return run_lzma(strm, source, sink, uncompressed_size, header);
}

InflateResult decompress_xz(const ByteSource& source, const ByteSink& sink) {
    lzma_stream strm = LZMA_STREAM_INIT;
    // The dictionary size sits inside the XZ blocks, so liblzma's own limit does the refusing
    // here, and lzma_failure reports it as TooLarge. With flags 0, decoding stops after the first
    // XZ stream.
    lzma_ret rc = lzma_stream_decoder(&strm, kLzmaMemoryLimit, 0);
    if (rc != LZMA_OK) return {InflateStatus::Corrupt, lzma_failure(rc).message};
    return run_lzma(strm, source, sink, std::nullopt);
}

struct ZstdFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

InflateResult decompress_zstd(const ByteSource& source, const ByteSink& sink) {
    std::unique_ptr<ZSTD_DCtx, ZstdFree> dctx(ZSTD_createDCtx());
    if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax)))
        return {InflateStatus::Corrupt, "cannot start the Zstandard decoder"};
    // True while the last step that moved any bytes finished a frame. Frames may follow one
    // another, so a finished frame does not end the entry; the next one sets this back to false.
    bool frame_done = false;
    return pump(source, sink,
                [&](const std::uint8_t*& in, std::size_t& in_left, std::uint8_t* out, std::size_t& out_left,
                    bool at_end) -> StepOutcome {
                    // Only the end of the source on a frame boundary counts as success. An entry
                    // with no data never sets frame_done, so pump reports it as ending early.
                    if (at_end && in_left == 0) {
                        if (frame_done) return {Step::End};
                        // Flush what the decoder still holds, then judge.
                    }
                    ZSTD_inBuffer ib{in, in_left, 0};
                    ZSTD_outBuffer ob{out, out_left, 0};
                    std::size_t rc = ZSTD_decompressStream(dctx.get(), &ob, &ib);
                    in += ib.pos;
                    in_left -= ib.pos;
                    out_left -= ob.pos;
                    if (ZSTD_isError(rc)) {
                        if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
                            return {Step::Failed, InflateStatus::TooLarge,
                                    "the entry's Zstandard window needs more than 128 MiB"};
                        return corrupt(ZSTD_getErrorName(rc));
                    }
                    // A return of 0 means the frame is decoded and fully flushed. A call that
                    // moved nothing returns a hint about the next frame, which must not clear the
                    // flag.
                    if (ib.pos > 0 || ob.pos > 0) frame_done = rc == 0;
                    return {Step::More};
                });
}

}  // namespace

// The checksum is not checked here, nor is the size beyond the LZMA case; extract_entry compares
// both once the output is complete.
InflateResult decode_entry(std::uint16_t method, std::uint64_t uncompressed_size, const ByteSource& source,
                           const ByteSink& sink) {
    switch (method) {
        case kMethodStored:
            return copy_stored(source, sink);
        case kMethodDeflate:
            return inflate_deflate(source, sink);
        case kMethodDeflate64:
            return inflate64(source, sink);
        case kMethodBzip2:
            return decompress_bzip2(source, sink);
        case kMethodLzma:
            return decompress_lzma(uncompressed_size, source, sink);
        case kMethodZstd:
            return decompress_zstd(source, sink);
        case kMethodXz:
            return decompress_xz(source, sink);
        default:
            return {InflateStatus::Corrupt, "unsupported compression method"};
    }
}

}  // namespace corvalen::zip
