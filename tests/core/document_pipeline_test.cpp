/*
 * Seals plaintext from files and pipes with seal_document and checks the bytes on disk, then opens
 * them again through locate_payload and open_chunked or through open_one_piece. The Pipeline
 * fixture gives a test its own folder, and the tests end by checking that nothing unexpected stays
 * in it. Chunked output is compared with sequential_document, which rebuilds the document one
 * chunk at a time under the nonce read from the header. Other tests cover the size limit set by
 * the header scan window, inputs that are refused or change while read, damaged documents, and the
 * name lookups for ciphers and key derivation. Pipes are fed from a second thread, since opening
 * either end of a FIFO waits for the other.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/aead.hpp"
#include "crypto/kdf.hpp"
#include "document/pipeline.hpp"
#include "format/tavrin_doc.hpp"
#include "util/base64.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MiB = 1 << 20;

// The standard fixes the output of mt19937 for a given seed, so a failing case sees the same bytes
// on the next run. The low 8 bits of each draw are kept.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

// A file that cannot be opened reads as empty, so a missing output shows up as a difference in
// content wherever the expected plaintext is not empty.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, std::span<const std::uint8_t> bytes) {
    // Truncation matters because the loops reuse in.bin with different sizes, and a longer earlier
    // plaintext must not leave its tail behind.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A template without nonce, tags or content, which the tests later read from the sealed file. When
// opening, the tests pass the cipher themselves, so the cipherAlgo set here does not select it.
TavrinDoc password_doc(std::string name = "plain.bin") {
    TavrinDoc doc;
    doc.version = std::string(kDocumentVersion);
    doc.fileName = std::move(name);
    doc.cipherAlgo = std::string(cipher_id(AeadCipher::ChaCha20Poly1305));
    doc.pbkdf = pbkdf_record(Kdf::Argon2id);
    doc.salt = "MDEyMzQ1Njc4OWFiY2RlZg==";
    doc.encryptionMode = std::string(kModePassword);
    return doc;
}

// 32 bytes, a 256-bit key, shared by sealing and opening. The wrong-key check further down uses
// the same length with another value, so the length cannot be what makes it fail.
const std::vector<std::uint8_t> kKey(32, 7);

class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test processes that run at the same time
        // apart. The folder is cleared first in case an earlier process with the same id left one.
        dir_ = fs::temp_directory_path() / ("pipeline-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Files in the folder other than the given ones: nothing partial may stay.
    std::vector<std::string> others(std::initializer_list<std::string> known) const {
        // Directory order is unspecified, which does no harm because the callers compare the
        // result with an empty list. On failure the names of the leftovers are printed.
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            std::string n = e.path().filename().string();
            if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
        }
        return out;
    }

    // Opens the input anew on each call, so a loop can rewrite in.bin between calls. The document
    // is taken by value and moved on, which leaves a caller's doc usable for a second call.
    std::expected<SealedDocument, SealFailure> seal_file(const fs::path& in, const fs::path& out, AeadCipher cipher,
                                                         unsigned lanes, TavrinDoc doc = password_doc()) {
        auto input = PlainInput::open(in);
        EXPECT_TRUE(input.has_value());
        return seal_document(*input, std::move(doc), cipher, kKey, output_to(out, true), {lanes});
    }

    fs::path dir_;
};

// What a one-thread writer makes of the same plaintext under the document's
// own nonce: every chunk sealed in turn, the header rendered once.
std::vector<std::uint8_t> sequential_document(const TavrinDoc& written, std::span<const std::uint8_t> plain,
                                              AeadCipher cipher) {
    auto base = base64_decode(written.keyNonce).value();
    // Starts from the header that was read back and replaces just the tags. The comparison
    // therefore tests the tags, the ciphertext and the exact rendering, while fields such as the
    // file name are taken as found.
    TavrinDoc doc = written;
    // Ciphertext is as long as the plaintext, because the authentication tags go into the header
    // and not between the chunks.
    std::vector<std::uint8_t> payload(plain.size());
    std::vector<std::string> tags;
    // Chunks are full except perhaps the last. With 1 MiB chunks, 9 MiB + 12345 bytes gives nine
    // full chunks and a tenth of 12345 bytes.
    for (std::size_t at = 0, i = 0; at < plain.size(); at += kChunkSize, ++i) {
        const std::size_t len = std::min<std::size_t>(kChunkSize, plain.size() - at);
        std::array<std::uint8_t, kTagLength> tag{};
        // The nonce depends on the chunk's index and not on which lane seals it, so a parallel
        // writer can produce the same bytes as this loop.
        auto nonce = derive_chunk_nonce(base, static_cast<std::uint32_t>(i));
        EXPECT_TRUE(detail::seal_with_nonce(cipher, kKey, nonce, {}, plain.subspan(at, len),
                                            std::span(payload).subspan(at, len), tag));
        tags.push_back(base64_encode(tag));
    }
    doc.chunkTags = tags;
    auto header = render_document(doc).value();
    std::vector<std::uint8_t> out(header.begin(), header.end());
    // The payload follows the header's closing brace directly, with no separator, so its offset in
    // the file equals the header's length.
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Cuts a file at the end of its header. If no end is found, the whole file is returned, and
// parsing it is then left to report the problem.
std::string header_text(const std::vector<std::uint8_t>& file) {
    auto end = find_header_end_in(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    return std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end.value_or(file.size())));
}

// Sizes around the layout switch and chunk edges, on one and several lanes:
// the parallel writer's bytes are those of a one-thread writer, and both
// readers open them again.
TEST_F(Pipeline, ChunkedBytesMatchOneThreadAndOpenAgain) {
    // The first size is the smallest that is chunked, the second divides evenly into chunks, and
    // the third leaves a short last chunk.
    const std::uint64_t sizes[] = {kOnePieceLimit + 1, 4 * MiB, 9 * MiB + 12345};
    for (const auto& row : kCiphers) {
        const AeadCipher cipher = row.cipher;
        for (unsigned lanes : {1u, 8u}) {
            for (std::uint64_t size : sizes) {
                SCOPED_TRACE(std::string(row.id) + ", " + std::to_string(size) + " bytes, lanes " +
                             std::to_string(lanes));
                // The seed changes with size and lane count, so output left over from an earlier
                // round cannot match the present plaintext.
                auto plain = random_bytes(static_cast<std::size_t>(size), static_cast<unsigned>(size + lanes));
                write_file(dir_ / "in.bin", plain);
                auto sealed = seal_file(dir_ / "in.bin", dir_ / "doc.cry", cipher, lanes);
                ASSERT_TRUE(sealed.has_value());
                EXPECT_TRUE(sealed->chunked);
                // Division rounded up: 4 MiB gives exactly 4 chunks of 1 MiB, and 9 MiB + 12345
                // bytes gives 10.
                EXPECT_EQ(sealed->chunks, (size + kChunkSize - 1) / kChunkSize);
                auto file = read_file(dir_ / "doc.cry");
                auto doc = parse_document(header_text(file)).value();
                EXPECT_EQ(file, sequential_document(doc, plain, cipher));

                auto payload = locate_payload(dir_ / "doc.cry");
                ASSERT_TRUE(payload.has_value());
                ChunkedOpening opening{cipher, kKey, decode_nonce(doc.keyNonce).value(), *doc.chunkTags, kChunkSize};
                ASSERT_TRUE(open_chunked(*payload, opening, output_to(dir_ / "back.bin", true), {lanes}));
                EXPECT_EQ(read_file(dir_ / "back.bin"), plain);
                EXPECT_EQ(others({"in.bin", "doc.cry", "back.bin"}), std::vector<std::string>{});
            }
        }
    }
}

TEST_F(Pipeline, OnePieceIsTheRenderedDocument) {
    for (const auto& row : kCiphers) {
        // The limit itself still belongs to the one-piece layout; the chunked test starts one byte
        // above it. Size 0 checks that an empty file becomes a valid document with a tag to
        // verify.
        for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100000}, kOnePieceLimit}) {
            SCOPED_TRACE(std::string(row.id) + ", " + std::to_string(size) + " bytes");
            auto plain = random_bytes(static_cast<std::size_t>(size), 3);
            write_file(dir_ / "in.bin", plain);
            auto sealed = seal_file(dir_ / "in.bin", dir_ / "doc.cry", row.cipher, 0);
            ASSERT_TRUE(sealed.has_value());
            EXPECT_FALSE(sealed->chunked);
            auto file = read_file(dir_ / "doc.cry");
            std::string text(file.begin(), file.end());
            auto doc = parse_document(text).value();
            EXPECT_EQ(render_document(doc).value(), text);  // the writer's exact form
            auto content = base64_decode(doc.content).value();
            // Opens the parsed fields with the plain AEAD call first, so a fault shared by
            // seal_document and open_one_piece would still show.
            auto opened = aead_decrypt_b64(row.cipher, content, kKey, doc.keyNonce, doc.keyTag);
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(std::vector<std::uint8_t>(opened->begin(), opened->end()), plain);

            // A separate copy of the ciphertext, so the second reader starts from the same bytes
            // as the first.
            SecretBytes in_place(content.begin(), content.end());
            ASSERT_TRUE(open_one_piece(row.cipher, in_place, kKey, doc.keyNonce, doc.keyTag,
                                       output_to(dir_ / "back.bin", true)));
            EXPECT_EQ(read_file(dir_ / "back.bin"), plain);
        }
    }
}

// A pipe has no size to plan with: read to its end, sealed as it comes, and
// the same layouts as for a file of that length.
TEST_F(Pipeline, PipesAreStreamedInEitherLayout) {
    for (std::uint64_t size : {std::uint64_t{5}, kOnePieceLimit, kOnePieceLimit + 1, 6 * MiB, 6 * MiB + 77}) {
        SCOPED_TRACE(size);
        auto plain = random_bytes(static_cast<std::size_t>(size), 11);
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
        // The writer needs its own thread: opening a FIFO for writing blocks until a reader opens
        // it, and a pipe holds far less than these sizes. The write may be partial, so the loop
        // advances by the count returned.
        std::thread feeder([&] {
            int fd = ::open((dir_ / "fifo").c_str(), O_WRONLY);
            for (std::size_t at = 0; at < plain.size();) {
                ssize_t n = ::write(fd, plain.data() + at, std::min<std::size_t>(65536, plain.size() - at));
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
        auto input = PlainInput::open(dir_ / "fifo");
        ASSERT_TRUE(input.has_value());
        EXPECT_FALSE(input->known_size());
        auto sealed =
            seal_document(*input, password_doc(), AeadCipher::AesGcm, kKey, output_to(dir_ / "doc.cry", true));
        // Joined before the next assertion, because a failing ASSERT returns from the test and
        // destroying a joinable std::thread ends the process.
        feeder.join();
        ASSERT_TRUE(sealed.has_value());
        EXPECT_EQ(sealed->chunked, size > kOnePieceLimit);
        EXPECT_EQ(sealed->plaintext_size, size);
        auto file = read_file(dir_ / "doc.cry");
        auto doc = parse_document(header_text(file)).value();
        if (sealed->chunked) {
            // One-piece results are left out here because sequential_document builds the chunked
            // layout only.
            EXPECT_EQ(file, sequential_document(doc, plain, AeadCipher::AesGcm));
        }
        // mkfifo fails if the name exists, so the next round needs it gone.
        fs::remove(dir_ / "fifo");
        EXPECT_EQ(others({"doc.cry"}), std::vector<std::string>{});  // no spool left
    }
}

// What the process has written to files, as the kernel counts it: when a
// page is dirtied, whether or not it reaches the device.
std::optional<std::uint64_t> bytes_written() {
    // Entries have the form "name: value", and splitting at white space leaves the colon on the
    // key. The result is empty where the file is missing or lacks the entry.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:") return value;
    return std::nullopt;
}

// A pipe's payload has its place only once the stream has ended and the
// header's length is known, yet its bytes are written about as often as
// those of the same file's document: once (a spool beside the output wrote
// them twice).
TEST_F(Pipeline, PipedDocumentIsWrittenOnce) {
    // Beside the build, on a file system that counts its writes (tmpfs does not).
    const fs::path dir = fs::current_path() / ("pipeline-written-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto plain = random_bytes(static_cast<std::size_t>(24 * MiB + 77), 5);
    write_file(dir / "in.bin", plain);
    // Takes the difference around the seal call alone, so writing in.bin does not count. The
    // counter covers the whole process, but the feeder thread writes to a pipe and so dirties no
    // file pages.
    const auto sealed_size = [&](const fs::path& in) -> std::optional<std::uint64_t> {
        auto input = PlainInput::open(in);
        EXPECT_TRUE(input.has_value());
        const auto before = bytes_written();
        auto sealed = seal_document(*input, password_doc(), AeadCipher::AesGcm, kKey, output_to(dir / "doc.cry", true));
        const auto after = bytes_written();
        EXPECT_TRUE(sealed.has_value());
        if (!sealed || !before || !after) return std::nullopt;
        return *after - *before;
    };
    // The regular file goes first as a yardstick: if even this run counts fewer bytes than the
    // plaintext has, the counter is of no use here and the test is skipped.
    const auto from_file = sealed_size(dir / "in.bin");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::thread feeder([&] {
        const int fd = ::open((dir / "fifo").c_str(), O_WRONLY);
        for (std::size_t at = 0; at < plain.size();) {
            const ssize_t n = ::write(fd, plain.data() + at, std::min<std::size_t>(1 << 17, plain.size() - at));
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    const auto from_pipe = sealed_size(dir / "fifo");
    feeder.join();
    const auto document = fs::file_size(dir / "doc.cry");
    // Cleaned up before the skip and the assertion below, since both can return from the test. The
    // folder lies outside the fixture's own, so TearDown would not remove it.
    fs::remove_all(dir);
    if (!from_file || *from_file < plain.size())
        GTEST_SKIP() << "this file system does not count what is written to it (" << from_file.value_or(0) << ")";
    ASSERT_TRUE(from_pipe.has_value());
    // The margin of a quarter allows for small extra writes. For about 24 MiB the bound is near 30
    // MiB, while a payload written twice would come to about 48 MiB.
    EXPECT_LT(*from_pipe, document + document / 4) << "from the file: " << *from_file;
}

TEST_F(Pipeline, InputsWithoutAUsableSizeAreRefusedBeforeReading) {
    // Four different reasons to refuse: a folder, a device that never ends, a proc file that
    // reports size 0 although it has content, and a path that does not exist.
    EXPECT_EQ(PlainInput::open(dir_).error(), std::errc::is_a_directory);
    EXPECT_EQ(PlainInput::open("/dev/zero").error(), std::errc::invalid_argument);
    EXPECT_EQ(PlainInput::open("/proc/self/status").error(), std::errc::invalid_argument);
    EXPECT_EQ(PlainInput::open(dir_ / "missing").error(), std::errc::no_such_file_or_directory);
}

// A file that changes length between planning and reading would give a
// document of another length than the one planned.
TEST_F(Pipeline, InputChangingSizeWhileReadFails) {
    // The two sizes cover both layouts, as 1000 bytes fit in one piece and 5 MiB is chunked.
    for (std::uint64_t size : {std::uint64_t{1000}, 5 * MiB}) {
        for (bool grow : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (grow ? " grown" : " shrunk"));
            write_file(dir_ / "in.bin", random_bytes(static_cast<std::size_t>(size), 5));
            auto input = PlainInput::open(dir_ / "in.bin");
            ASSERT_TRUE(input.has_value());
            // Both changes are made after the open and keep the same file, so the input already
            // opened sees the new length. A difference of one byte must be enough to fail.
            if (grow) {
                std::ofstream(dir_ / "in.bin", std::ios::app) << "x";
            } else {
                fs::resize_file(dir_ / "in.bin", size - 1);
            }
            auto sealed =
                seal_document(*input, password_doc(), AeadCipher::AesGcm, kKey, output_to(dir_ / "doc.cry", true));
            ASSERT_FALSE(sealed.has_value());
            EXPECT_EQ(sealed.error().error.step, Step::ReadInput);
            EXPECT_EQ(others({"in.bin"}), std::vector<std::string>{});
        }
    }
}

// The largest input whose header still ends in the scan window is accepted,
// one chunk more is refused; the name's length moves the boundary.
TEST(DocumentSizing, ChunkedHeaderLimit) {
    // The limit applies to the rendered length, not to the length of the name: a control character
    // such as \x01 is written as six bytes, so the last name takes 18.
    for (std::string name : {std::string("a"), std::string(200, 'x'), std::string("\x01\x02\x03")}) {
        TavrinDoc doc = password_doc(name);
        // Binary search that keeps lo at a count that fits and hi at one that does not, until they
        // are neighbours. lo is then the largest number of chunks that fits, and the assertions
        // after the loop check it.
        std::uint64_t lo = 4, hi = 10000;  // in chunks
        while (lo + 1 < hi) {
            std::uint64_t mid = (lo + hi) / 2;
            (chunked_header_length(doc, mid * MiB) ? lo : hi) = mid;
        }
        auto last = chunked_header_length(doc, lo * MiB);
        ASSERT_TRUE(last);
        EXPECT_LE(*last, HEADER_SCAN_LIMIT);
        EXPECT_GT(*last + 32, HEADER_SCAN_LIMIT);  // one more tag line would not fit
        // A single byte past lo full chunks needs a further chunk and therefore a further tag
        // line.
        EXPECT_FALSE(chunked_header_length(doc, lo * MiB + 1));
        EXPECT_TRUE(document_fits(doc, lo * MiB));
        EXPECT_FALSE(document_fits(doc, lo * MiB + 1));
        // The bound is 6 GiB, or 6144 chunks, whose tag lines alone take 196,608 bytes of the
        // header.
        EXPECT_GT(lo * MiB, 6 * 1024 * MiB);
    }
    EXPECT_TRUE(chunked_header_length(password_doc("a"), 3 * MiB + 1));
    // 1 TiB would be 1,048,576 chunks, which makes 32 MiB of tag lines.
    EXPECT_FALSE(chunked_header_length(password_doc("a"), std::uint64_t{1} << 40));
}

// A name that fills the scan window leaves no room for any tag: files and
// pipes alike are refused before anything is written.
TEST_F(Pipeline, HeaderBeyondTheScanWindowIsRefused) {
    // Leaves 400 bytes of the window for the other members, which is too little once the tags are
    // added.
    TavrinDoc doc = password_doc(std::string(HEADER_SCAN_LIMIT - 400, 'n'));
    write_file(dir_ / "in.bin", random_bytes(static_cast<std::size_t>(kOnePieceLimit + 1), 1));
    auto sealed = seal_file(dir_ / "in.bin", dir_ / "doc.cry", AeadCipher::AesGcm, 2, doc);
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error().error.step, Step::TooLarge);
    // For a regular file the full size is known in advance, so that size is reported and
    // past_limit stays false, as the check near the end shows.
    EXPECT_EQ(sealed.error().error.input_size, kOnePieceLimit + 1);

    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::thread feeder([&] {
        std::ofstream out(dir_ / "fifo", std::ios::binary);
        // Just enough bytes to pass the one-piece limit, so the stream has to turn to the chunked
        // layout, for which this header has no room.
        out << std::string(static_cast<std::size_t>(kOnePieceLimit + 5), 'p');
    });
    auto input = PlainInput::open(dir_ / "fifo");
    ASSERT_TRUE(input.has_value());
    sealed = seal_document(*input, doc, AeadCipher::AesGcm, kKey, output_to(dir_ / "doc.cry", true));
    input = std::unexpected(std::error_code());  // closes the reading end, so the feeder ends
    feeder.join();
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error().error.step, Step::TooLarge);
    // A stream is refused once past the limit: the limit is what is known.
    EXPECT_EQ(sealed.error().error.input_size, kOnePieceLimit);
    EXPECT_TRUE(sealed.error().error.past_limit);
    EXPECT_FALSE(seal_file(dir_ / "in.bin", dir_ / "doc.cry", AeadCipher::AesGcm, 2, doc).error().error.past_limit);
    fs::remove(dir_ / "fifo");
    EXPECT_EQ(others({"in.bin"}), std::vector<std::string>{});
}

// A stream that goes past the chunks its header has room for is refused with
// that limit, not with what was read before the refusal.
TEST_F(Pipeline, StreamPastTheLimitReportsTheLimit) {
    constexpr std::uint64_t kChunks = 4;
    // The same kind of search over the name's length. Each 'n' adds one byte to the header, so the
    // longest name that fits leaves no byte free after the tags for 4 chunks.
    std::size_t lo = 1, hi = HEADER_SCAN_LIMIT;  // the longest name leaving room for kChunks tags
    while (lo + 1 < hi) {
        const std::size_t mid = (lo + hi) / 2;
        (chunked_header_length(password_doc(std::string(mid, 'n')), kChunks * kChunkSize) ? lo : hi) = mid;
    }
    const TavrinDoc doc = password_doc(std::string(lo, 'n'));
    // Makes sure that a fifth chunk really is out of room; otherwise the stream below would be
    // accepted and the test would prove nothing.
    ASSERT_FALSE(document_fits(doc, kChunks * kChunkSize + 1));
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::thread feeder([&] {
        std::ofstream out(dir_ / "fifo", std::ios::binary);
        // A little past the limit: all of it is read before the refusal.
        out << std::string(static_cast<std::size_t>(kChunks * kChunkSize + 100), 'p');
    });
    auto input = PlainInput::open(dir_ / "fifo");
    ASSERT_TRUE(input.has_value());
    auto sealed = seal_document(*input, doc, AeadCipher::AesGcm, kKey, output_to(dir_ / "doc.cry", true));
    input = std::unexpected(std::error_code());  // closes the reading end, so the feeder ends
    feeder.join();
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error().error.step, Step::TooLarge);
    // Reports 4 full chunks, not the 100 bytes more that were sent.
    EXPECT_EQ(sealed.error().error.input_size, kChunks * kChunkSize);
    EXPECT_TRUE(sealed.error().error.past_limit);
    fs::remove(dir_ / "fifo");
    EXPECT_EQ(others({}), std::vector<std::string>{});
}

// Damaged chunked documents: refused with the first failing chunk's step,
// as a one-by-one reader would, and nothing is left behind.
TEST_F(Pipeline, DamagedChunkedDocumentsFailAtTheFirstBadChunk) {
    // Gives nine chunks: numbers 0 to 7 are full and number 8 holds 5 bytes. The cases below
    // depend on this, since cutting 5 bytes removes the last chunk entirely, while one added byte
    // only lengthens it and makes its tag fail.
    auto plain = random_bytes(static_cast<std::size_t>(8 * MiB + 5), 9);
    write_file(dir_ / "in.bin", plain);
    ASSERT_TRUE(seal_file(dir_ / "in.bin", dir_ / "doc.cry", AeadCipher::AesGcm, 4));
    const auto file = read_file(dir_ / "doc.cry");
    const auto doc = parse_document(header_text(file)).value();
    const std::size_t header = header_text(file).size();
    const auto nonce = decode_nonce(doc.keyNonce).value();

    struct Case {
        const char* name;
        // Receives the file bytes, the tags and the chunk length separately. Tags and chunk length
        // go straight into ChunkedOpening, so the header in the file stays intact and
        // locate_payload still succeeds.
        std::function<void(std::vector<std::uint8_t>&, std::vector<std::string>&, std::int64_t&)> damage;
        Step step;
        ErrorKind kind;
    };
    // Flips one bit in the chunk's fourth byte, counted from the start of the payload. The length
    // stays the same, so the layout check passes and the fault appears on decryption.
    auto flip = [&](std::vector<std::uint8_t>& f, std::size_t chunk) { f[header + chunk * kChunkSize + 3] ^= 1; };
    // Layout faults are expected before a chunk is opened. Among chunk faults the lowest index
    // decides, whether it is a bad tag or a failed decryption. Swapped tags are well formed but
    // belong to other chunks, so they fail like damaged data.
    const Case cases[] = {
        {"no tags", [](auto&, auto& t, auto&) { t.clear(); }, Step::Layout, ErrorKind::InvalidEncryptedFileFormat},
        {"a chunk more than the tags cover", [](auto&, auto& t, auto&) { t.pop_back(); }, Step::Layout,
         ErrorKind::InvalidEncryptedFileFormat},
        {"a byte appended", [](auto& f, auto&, auto&) { f.push_back(0); }, Step::Open, ErrorKind::DecryptContent},
        {"last chunk cut off", [](auto& f, auto&, auto&) { f.resize(f.size() - 5); }, Step::Layout,
         ErrorKind::InvalidEncryptedFileFormat},
        {"chunk length 0", [](auto&, auto&, auto& c) { c = 0; }, Step::Layout, ErrorKind::InvalidEncryptedFileFormat},
        {"chunk length beyond the cap", [](auto&, auto&, auto& c) { c = kMaxChunkSize + 1; }, Step::Layout,
         ErrorKind::InvalidEncryptedFileFormat},
        {"flipped byte in chunk 6", [&](auto& f, auto&, auto&) { flip(f, 6); }, Step::Open, ErrorKind::DecryptContent},
        {"bad tag 5, flipped chunk 2",
         [&](auto& f, auto& t, auto&) {
             // Not valid Base64, but chunk 2 fails before chunk 5, so the decryption error is the
             // one reported.
             t[5] = "!";
             flip(f, 2);
         },
         Step::Open, ErrorKind::DecryptContent},
        {"bad tag 1, flipped chunk 4",
         [&](auto& f, auto& t, auto&) {
             // Valid Base64 for 3 bytes, which is not the length of a tag. Chunk 1 comes before
             // the flipped chunk 4, so the tag step is reported.
             t[1] = "AAAA";
             flip(f, 4);
         },
         Step::Tag, ErrorKind::Base64Decoding},
        {"tags swapped", [](auto&, auto& t, auto&) { std::swap(t[0], t[1]); }, Step::Open, ErrorKind::DecryptContent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = file;
        auto tags = *doc.chunkTags;
        std::int64_t chunk_size = kChunkSize;
        c.damage(damaged, tags, chunk_size);
        write_file(dir_ / "bad.cry", damaged);
        auto payload = locate_payload(dir_ / "bad.cry");
        ASSERT_TRUE(payload.has_value());
        ChunkedOpening opening{AeadCipher::AesGcm, kKey, nonce, tags, chunk_size};
        // Runs on 4 lanes, where a later chunk may fail sooner in time; the reported error must
        // still be that of the lowest chunk.
        auto opened = open_chunked(*payload, opening, output_to(dir_ / "out.bin", true), {4});
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().step, c.step);
        EXPECT_EQ(opened.error().error.kind(), c.kind);
        EXPECT_EQ(others({"in.bin", "doc.cry", "bad.cry"}), std::vector<std::string>{});
    }

    // A wrong key fails on the first chunk; the output is never created.
    auto payload = locate_payload(dir_ / "doc.cry");
    std::vector<std::uint8_t> wrong(32, 8);
    ChunkedOpening opening{AeadCipher::AesGcm, wrong, nonce, *doc.chunkTags, kChunkSize};
    // The target folder does not exist, so creating the output before the first chunk is verified
    // would fail with another step than Open.
    auto opened = open_chunked(*payload, opening, output_to(dir_ / "no-such-folder" / "out.bin", true));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().step, Step::Open);
}

// Names are matched exactly, including case, since they are the identifiers stored in documents.
// The records give the costs written for new documents, and PBKDF2 leaves the last two empty so
// that the writer omits them.
TEST(DocumentKeys, KdfChoiceAndRecords) {
    EXPECT_EQ(kdf_named("PBKDF2"), Kdf::Pbkdf2);
    EXPECT_EQ(kdf_named("ARGON2id"), Kdf::Argon2id);
    EXPECT_FALSE(kdf_named("argon2id"));
    EXPECT_EQ(pbkdf_record(Kdf::Argon2id), (PbkdfConfig{"ARGON2id", 32, 12, 2}));
    EXPECT_EQ(pbkdf_record(Kdf::Pbkdf2), (PbkdfConfig{"PBKDF2", 1000000, std::nullopt, std::nullopt}));
    EXPECT_EQ(cipher_named("AES-GCM_AAD_256"), AeadCipher::AesGcm);
    EXPECT_FALSE(cipher_named("AES"));
    EXPECT_FALSE(decode_nonce("AAECAwQFBgcICQo="));  // 11 bytes
    // Sixteen Base64 characters without padding decode to 12 bytes, the length a nonce must have;
    // the padded string above falls one byte short.
    EXPECT_TRUE(decode_nonce("AAECAwQFBgcICQoL"));
}

}  // namespace
