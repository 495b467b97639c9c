/*
 * Runs inflate64 on raw Deflate64 streams held in memory and checks both the bytes it yields and
 * the status it ends with. inflate_bytes joins the decoder to a source that hands out small pieces
 * and a sink that gathers the output up to a limit. Real streams are cut out of archives made by
 * 7zz or ziptool.py, using read_central_directory and local_data_offset to find them; damaged ones
 * are made from these or from random bytes. One test also bounds the CPU time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zip/central_directory.hpp"
#include "zip/deflate64.hpp"

namespace fs = std::filesystem;
using namespace corvalen::zip;

namespace {

struct Decoded {
    InflateStatus status;
    std::string out;
};

Decoded inflate_bytes(const std::vector<std::uint8_t>& in, std::size_t piece = 7) {
    std::size_t pos = 0;
    Decoded d{InflateStatus::Ok, {}};
    // Small reads, so codes straddle refills.
    ByteSource src = [&](std::span<std::uint8_t> buf) -> std::ptrdiff_t {
        // The smallest of the buffer, the piece and what is left. Once the input is used up this
        // is 0, which tells the decoder that the stream has ended.
        std::size_t n = std::min({buf.size(), piece, in.size() - pos});
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(pos), n, buf.begin());
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
    };
    ByteSink sink = [&](std::span<const std::uint8_t> b) {
        d.out.append(reinterpret_cast<const char*>(b.data()), b.size());
        // False tells the decoder to stop, so a damaged stream cannot grow the output without end.
        // The piece that reaches 64 MiB is still kept.
        return d.out.size() < (64u << 20);
    };
    d.status = inflate64(src, sink).status;
    return d;
}

// The raw Deflate64 stream of doc.cry in an archive made by 7-Zip.
std::vector<std::uint8_t> seven_zip_stream(const fs::path& dir, const std::string& content) {
    std::ofstream(dir / "doc.cry", std::ios::binary) << content;
    std::string cmd = "cd '" + dir.string() + "' && 7zz a -tzip -mm=Deflate64 d.zip doc.cry >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    int fd = ::open((dir / "d.zip").c_str(), O_RDONLY);
    auto entries = read_central_directory(fd);
    EXPECT_TRUE(entries && entries->size() == 1 && (*entries)[0].method == kMethodDeflate64);
    // The data follows a local header of variable length, so its start has to be worked out from
    // the file and not just read from the directory entry.
    auto off = local_data_offset(fd, (*entries)[0]);
    std::vector<std::uint8_t> raw((*entries)[0].compressed_size);
    EXPECT_EQ(::pread(fd, raw.data(), raw.size(), static_cast<off_t>(*off)), static_cast<ssize_t>(raw.size()));
    ::close(fd);
    return raw;
}

TEST(Deflate64, DecodesAndRejectsDamage) {
    std::string tmpl = (fs::temp_directory_path() / "d64-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    fs::path dir = tmpl;
    std::mt19937 rng(5);
    std::string content;
    for (int i = 0; i < 3000; ++i) content += "line " + std::to_string(rng() % 500) + " of the document\n";
    // The text comes twice and then a long run of one letter, giving the packer repeats and long
    // matches to encode. The fixed seed makes each run the same.
    content += content + std::string(100000, 'q');
    auto raw = seven_zip_stream(dir, content);
    fs::remove_all(dir);

    auto good = inflate_bytes(raw);
    EXPECT_EQ(good.status, InflateStatus::Ok);
    EXPECT_EQ(good.out, content);
    // The size of the reads must not change the result.
    EXPECT_EQ(inflate_bytes(raw, 65536).out, content);

    // From no input at all to just the last byte missing. An early end counts as damage and not as
    // a failed source, since the source returns 0 and not -1.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, raw.size() / 2, raw.size() - 1})
        EXPECT_EQ(inflate_bytes({raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(cut)}).status,
                  InflateStatus::Corrupt)
            << cut;
    // Flipped bits and plain noise end in a clean failure or in some output, never in a crash.
    for (int round = 0; round < 300; ++round) {
        auto bad = raw;
        // Flips one bit of one byte in a fresh copy, so damage does not add up over the rounds.
        bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        auto r = inflate_bytes(bad);
        // A raw stream carries no checksum, so a flipped bit may still decode to other bytes; only
        // the size can be checked then.
        if (r.status == InflateStatus::Ok) {
            EXPECT_LE(r.out.size(), 64u << 20);
        }
        // Between 1 and 4000 bytes, never empty.
        std::vector<std::uint8_t> noise(1 + rng() % 4000);
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
        inflate_bytes(noise);
    }
}

TEST(Deflate64, StoredBlockAndStops) {
    // Final stored block of 5 bytes.
    std::vector<std::uint8_t> stored = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    auto d = inflate_bytes(stored);
    EXPECT_EQ(d.status, InflateStatus::Ok);
    EXPECT_EQ(d.out, "hello");
    // The second length must be the complement of the first: for 0x0005 that is 0xFFFA, and this
    // makes it 0xFF00.
    stored[3] = 0x00;  // length check broken
    EXPECT_EQ(inflate_bytes(stored).status, InflateStatus::Corrupt);
    // In binary 111: the lowest bit marks the final block, the next two give the type.
    EXPECT_EQ(inflate_bytes({0x07}).status, InflateStatus::Corrupt);  // block type 3

    std::vector<std::uint8_t> ok = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    std::size_t pos = 0;
    ByteSource src = [&](std::span<std::uint8_t> buf) -> std::ptrdiff_t {
        std::size_t n = std::min(buf.size(), ok.size() - pos);
        std::copy_n(ok.begin() + static_cast<std::ptrdiff_t>(pos), n, buf.begin());
        pos += n;
        return static_cast<std::ptrdiff_t>(n);
    };
    // The stream is valid, so the status can only come from the sink's refusal.
    EXPECT_EQ(inflate64(src, [](std::span<const std::uint8_t>) { return false; }).status, InflateStatus::SinkStopped);
    // A negative count is a read error, kept apart from 0, the end of the input.
    EXPECT_EQ(inflate64([](std::span<std::uint8_t>) -> std::ptrdiff_t { return -1; },
                        [](std::span<const std::uint8_t>) { return true; })
                  .status,
              InflateStatus::SourceFailed);
}

// Hostile streams of tiny blocks: 1.4 million dynamic blocks that hold only
// their end code (10.5 MB) must decode in linear time, not rebuild a 32768
// entry table per block. Also streams that do use their codes many times,
// and codes longer than the lookup table, still decode right.
TEST(Deflate64, TinyDynamicBlocksTakeLinearTime) {
    std::string tmpl = (fs::temp_directory_path() / "d64-blocks-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    fs::path dir = tmpl;
    std::string cmd = "/usr/bin/python3 " TEST_SOURCE_DIR "/fixtures/zip/ziptool.py deflate64-empty-blocks '" +
                      (dir / "e.zip").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int fd = ::open((dir / "e.zip").c_str(), O_RDONLY);
    auto entries = read_central_directory(fd);
    ASSERT_TRUE(entries && entries->size() == 1);
    auto off = local_data_offset(fd, (*entries)[0]);
    std::vector<std::uint8_t> raw((*entries)[0].compressed_size);
    ASSERT_EQ(::pread(fd, raw.data(), raw.size(), static_cast<off_t>(*off)), static_cast<ssize_t>(raw.size()));
    ::close(fd);
    // Makes sure the stream is long enough for the time limit to mean something.
    ASSERT_GT(raw.size(), 10u << 20);

    timespec start{}, end{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    Decoded d = inflate_bytes(raw, 65536);
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    // The nanosecond part may be negative and the sum is still right: from 1.9 s to 2.1 s it is 1
    // - 0.8 = 0.2.
    double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    EXPECT_EQ(d.status, InflateStatus::Ok);
    EXPECT_EQ(d.out, "");
    EXPECT_LT(seconds, 1.0) << "CPU time for " << raw.size() << " bytes";

    // Text whose codes reach the longest lengths, made by 7-Zip.
    std::mt19937 rng(11);
    std::string skewed;
    for (int i = 0; i < 400000; ++i) {
        unsigned r = rng() % 1000000;
        // Half the letters are 'a' and a quarter 'b'. The rest go by the trailing zero bits of r,
        // so each further letter is about half as common as the one before: 750004 has two and
        // gives 'e'. Such uneven counts lead to long codes for the rare letters.
        skewed.push_back(static_cast<char>(r < 500000 ? 'a' : r < 750000 ? 'b' : 'c' + __builtin_ctz(r | 0x100000)));
    }
    // Works in the same folder, which is why it is removed only at the end.
    Decoded text = inflate_bytes(seven_zip_stream(dir, skewed));
    EXPECT_EQ(text.status, InflateStatus::Ok);
    EXPECT_EQ(text.out, skewed);
    fs::remove_all(dir);
}

}  // namespace
