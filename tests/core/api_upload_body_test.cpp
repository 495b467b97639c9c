// The upload's pure parts: multipart bodies, names, the chunk plan and the
// result reader.
#include <gtest/gtest.h>

#include <set>

#include "api/upload.hpp"

using namespace tavrin;
using namespace tavrin::api;

namespace {
// A fixed boundary makes the expected body a constant that can be compared byte by byte. It has
// the same UUID shape as the generated ones.
const std::string kBoundary = "3f2b8c1e-0d4a-4b6f-9e27-5a1c0d9e8b74";
}

// The comparison covers the whole body, so field order, line endings and header spelling are all
// pinned. A change to any of them in the builder has to be made here as well.
TEST(MultipartBody, ChunkBodyIsExactlyTheFixedLayout) {
    // Each part opens with "--" and the boundary, and the last delimiter carries two more dashes.
    // The CRLF in front of a delimiter belongs to the delimiter, so the chunk content is exactly
    // the three bytes "abc". The index appears twice, as a field and in the file name chunk_0.
    const std::string expected =
        "--3f2b8c1e-0d4a-4b6f-9e27-5a1c0d9e8b74\r\n"
        "Content-Disposition: form-data; name=\"upload_id\"\r\n"
        "\r\n"
        "u42\r\n"
        "--3f2b8c1e-0d4a-4b6f-9e27-5a1c0d9e8b74\r\n"
        "Content-Disposition: form-data; name=\"chunk_index\"\r\n"
        "\r\n"
        "0\r\n"
        "--3f2b8c1e-0d4a-4b6f-9e27-5a1c0d9e8b74\r\n"
        "Content-Disposition: form-data; name=\"chunk\"; filename=\"chunk_0\"\r\n"
        "Content-Type: application/octet-stream\r\n"
        "\r\n"
        "abc\r\n"
        "--3f2b8c1e-0d4a-4b6f-9e27-5a1c0d9e8b74--\r\n";
    EXPECT_EQ(build_multipart_chunk_body(kBoundary, "u42", 0, "abc"), expected);

    // A reused buffer holds only the latest body; the index has no padding.
    std::string reused = std::string(1000, 'x');
    // The buffer starts with 1000 filler bytes, so a writer that appended or overwrote in place
    // without clearing would leave a run of x behind. The empty chunk still gets its part: after
    // the header's blank line comes directly the CRLF of the closing delimiter.
    write_multipart_chunk_body(reused, kBoundary, "u42", 1234567, "");
    EXPECT_EQ(reused.find("xxx"), std::string::npos);
    EXPECT_NE(reused.find("\r\n\r\n1234567\r\n"), std::string::npos);
    EXPECT_NE(reused.find("filename=\"chunk_1234567\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--"),
              std::string::npos);
}

TEST(MultipartBody, SingleBodyKeepsFieldOrderAndBinaryBytes) {
    // The explicit length is needed because the literal starts with a NUL, where the plain
    // constructor would stop. The bytes also hold a CRLF and two dashes, which look like the start
    // of a delimiter but must go through untouched.
    const std::string bytes("\0\r\n--x\xff", 7);
    const std::string expected =
        "--B\r\n"
        "Content-Disposition: form-data; name=\"recipient_email\"\r\n\r\n"
        "bob@example.org\r\n"
        "--B\r\n"
        "Content-Disposition: form-data; name=\"language\"\r\n\r\n"
        "fr\r\n"
        "--B\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"report.cry\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        bytes +
        "\r\n"
        "--B--\r\n";
    EXPECT_EQ(build_multipart_upload_body("B", bytes, "report.cry", "bob@example.org", "fr"), expected);

    // Empty address and language go out as empty values; an empty file as an empty part.
    EXPECT_EQ(build_multipart_upload_body("B", "", "e.cry", "", ""),
              "--B\r\nContent-Disposition: form-data; name=\"recipient_email\"\r\n\r\n\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"e.cry\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n\r\n--B--\r\n");
}

// The file name stands between quotes in a header line, so a raw quote would end the value early
// and a raw line break would start a new header.
TEST(MultipartBody, FileNameCannotBreakThePartHeader) {
    struct Case {
        std::string name;
        std::string in_header;
    };
    // A quote becomes %22, CR becomes %0D and LF becomes %0A, while spaces, apostrophes and UTF-8
    // bytes stay as they are. In the third name the unescaped breaks would add a Content-Type line
    // and end the headers before the real ones.
    const Case cases[] = {
        {"report.cry", "report.cry"},
        {"a\"b.cry", "a%22b.cry"},
        {"a\r\nContent-Type: text/html\r\n\r\nx.cry", "a%0D%0AContent-Type: text/html%0D%0A%0D%0Ax.cry"},
        {"100% sure.cry", "100% sure.cry"},  // '%' itself is left alone, as browsers do
        {"r\xc3\xa9sum\xc3\xa9 'q'.cry", "r\xc3\xa9sum\xc3\xa9 'q'.cry"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(multipart_header_file_name(c.name), c.in_header) << c.name;
        auto body = build_multipart_upload_body("B", "x", c.name, "r", "en");
        // The name is passed in raw, so this shows that the body builder applies the escaping
        // itself. Matching on into the next header line proves that the quoted value ends where it
        // should.
        EXPECT_NE(body.find("; filename=\"" + c.in_header + "\"\r\nContent-Type: application/octet-stream\r\n"),
                  std::string::npos)
            << c.name;
    }
}

// The name is either the last path component, unchanged and with any extension, or the fixed
// fallback "file.cry".
TEST(UploadName, FinalComponentOrFallback) {
    struct Case {
        std::string path;
        std::string name;
    };
    // A trailing slash leaves no final component, so "/home/u/out/" gives the fallback and not
    // "out". The names "." and ".." are refused in the same way. Bytes that are not valid UTF-8
    // replace the whole name instead of being repaired, while a valid accented name is kept.
    const Case cases[] = {
        {"/home/u/out/report.cry", "report.cry"},
        {"report.cry", "report.cry"},
        {"/home/u/corvalen_x.zip", "corvalen_x.zip"},
        {"/", "file.cry"},
        {"/home/u/out/", "file.cry"},
        {"/home/u/..", "file.cry"},
        {".", "file.cry"},
        {"", "file.cry"},
        {"/tmp/bad\xff\xfe.cry", "file.cry"},
        {"/tmp/caf\xc3\xa9.cry", "caf\xc3\xa9.cry"},
        {"/tmp/a\"b.cry", "a\"b.cry"},  // escaped only where it goes into a header
    };
    for (const auto& c : cases) EXPECT_EQ(upload_file_name(c.path), c.name) << c.path;
}

// A boundary must not occur in the data it separates, and nothing here searches the content for
// it, so its randomness matters. The test checks the text form and then that the values differ.
TEST(UploadBoundary, FreshLowercaseVersion4Uuid) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string b = new_multipart_boundary();
        ASSERT_EQ(b.size(), 36u);
        for (std::size_t k = 0; k < b.size(); ++k) {
            // These are the dash positions of the 8-4-4-4-12 grouping, which adds up to 32 digits
            // and 4 dashes. Uppercase hex digits fail the branch below.
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(b[k], '-') << b;
            } else {
                EXPECT_TRUE((b[k] >= '0' && b[k] <= '9') || (b[k] >= 'a' && b[k] <= 'f')) << b;
            }
        }
        // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits
        // are 10, which leaves 8, 9, a or b.
        EXPECT_EQ(b[14], '4') << b;
        EXPECT_NE(std::string("89ab").find(b[19]), std::string::npos) << b;
        seen.insert(b);
    }
    // The set drops duplicates, so a single repeated boundary would leave fewer than 64 entries.
    EXPECT_EQ(seen.size(), 64u);
}

// The service proposes the chunk size and count, but the reply is accepted only if both fit the
// local file size. Otherwise the upload would send too few chunks or ask for some past the end.
TEST(ChunkPlan, SessionReplyIsCheckedAgainstTheFile) {
    struct Case {
        std::string reply;
        std::uint64_t file_size;
        std::optional<std::uint64_t> chunk_size;  // nullopt: refused as an invalid response
        std::uint64_t total = 0;
    };
    const std::uint64_t twelve = 12'000'000;
    // A chunk size that is missing or not a non-negative integer falls back to 5242880, and even
    // 1048576.0 counts as unusable. The count shows which size was taken: 12000000 bytes need 3
    // chunks of 5242880 but 12 of 1048576. A size of 0 or above 67108864 is refused instead of
    // replaced. The count has no fallback, so 3.0 and "3" are refused. An exact multiple gets no
    // extra chunk: 10485760 bytes need 2, one byte more needs 3, and an empty file needs 0.
    const Case cases[] = {
        {R"({"upload_id":"u","chunk_size":5242880,"total_chunks":3})", twelve, 5242880, 3},
        {R"({"upload_id":"u","total_chunks":3})", twelve, 5242880, 3},
        {R"({"upload_id":"u","chunk_size":null,"total_chunks":3})", twelve, 5242880, 3},
        {R"({"upload_id":"u","chunk_size":-1,"total_chunks":3})", twelve, 5242880, 3},
        {R"({"upload_id":"u","chunk_size":1048576.5,"total_chunks":3})", twelve, 5242880, 3},
        {R"({"upload_id":"u","chunk_size":1048576.0,"total_chunks":3})", twelve, 5242880, 3},
        {R"({"upload_id":"u","chunk_size":"1048576","total_chunks":3})", twelve, 5242880, 3},
        {R"({"upload_id":"u","chunk_size":1048576,"total_chunks":12})", twelve, 1048576, 12},
        {R"({"upload_id":"u","chunk_size":67108864,"total_chunks":1})", twelve, 67108864, 1},
        {R"({"upload_id":"u","chunk_size":5242880,"total_chunks":2})", 10485760, 5242880, 2},
        {R"({"upload_id":"u","chunk_size":5242880,"total_chunks":3})", 10485761, 5242880, 3},
        {R"({"upload_id":"u","chunk_size":5242880,"total_chunks":0})", 0, 5242880, 0},
        // A buffer the service could size at will.
        {R"({"upload_id":"u","chunk_size":0,"total_chunks":1})", twelve, std::nullopt},
        {R"({"upload_id":"u","chunk_size":0,"total_chunks":0})", 0, std::nullopt},
        {R"({"upload_id":"u","chunk_size":67108865,"total_chunks":1})", twelve, std::nullopt},
        {R"({"upload_id":"u","chunk_size":18446744073709551615,"total_chunks":1})", twelve, std::nullopt},
        // A count that does not cover the file exactly.
        {R"({"upload_id":"u","chunk_size":5242880,"total_chunks":2})", twelve, std::nullopt},
        {R"({"upload_id":"u","chunk_size":5242880,"total_chunks":4})", twelve, std::nullopt},
        {R"({"upload_id":"u","chunk_size":5242880,"total_chunks":0})", twelve, std::nullopt},
        {R"({"upload_id":"u","chunk_size":5242880,"total_chunks":1})", 0, std::nullopt},
        // Required keys.
        {R"({"upload_id":"u","chunk_size":5242880})", twelve, std::nullopt},
        {R"({"upload_id":"u","total_chunks":"3"})", twelve, std::nullopt},
        {R"({"upload_id":"u","total_chunks":3.0})", twelve, std::nullopt},
        {R"({"upload_id":"u","total_chunks":-3})", twelve, std::nullopt},
        {R"({"upload_id":"u","total_chunks":null})", twelve, std::nullopt},
        {R"({"total_chunks":3})", twelve, std::nullopt},
        {R"({"upload_id":7,"total_chunks":3})", twelve, std::nullopt},
        {R"([{"upload_id":"u","total_chunks":3}])", twelve, std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = read_chunked_session(c.reply, c.file_size);
        // A refusal is always expected as ApiInvalidResponse, so the table needs no error column.
        if (!c.chunk_size) {
            ASSERT_FALSE(s) << c.reply << " for " << c.file_size;
            EXPECT_EQ(s.error(), ErrorKind::ApiInvalidResponse) << c.reply;
            continue;
        }
        ASSERT_TRUE(s) << c.reply << " for " << c.file_size;
        EXPECT_EQ(s->upload_id, "u");
        EXPECT_EQ(s->chunk_size, *c.chunk_size) << c.reply;
        EXPECT_EQ(s->total_chunks, c.total) << c.reply;
    }
}

// The last chunk holds what remains, and an index at or past the end gives 0 instead of an error.
TEST(ChunkPlan, ChunksCoverTheFileInOrder) {
    struct Case {
        std::uint64_t file_size, chunk_size;
        std::vector<std::uint64_t> lengths;
    };
    // The position in the list is the chunk index. For 12000000 bytes, two full chunks cover
    // 10485760 and leave 1514240, and the final 0 is the first index past the end. An exact
    // multiple goes straight from a full chunk to 0. The UINT64_MAX row checks the arithmetic at
    // the largest file size.
    const Case cases[] = {
        {12'000'000, 5'242'880, {5'242'880, 5'242'880, 1'514'240, 0}},
        {10'485'760, 5'242'880, {5'242'880, 5'242'880, 0}},
        {1, 5'242'880, {1, 0}},
        {0, 5'242'880, {0}},
        {7, 3, {3, 3, 1, 0, 0}},
        {UINT64_MAX, kMaxChunkSize, {kMaxChunkSize}},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            EXPECT_EQ(chunk_length(c.file_size, c.chunk_size, i), c.lengths[i]) << c.file_size << " #" << i;
        }
    }
    // An index far past the end cannot overflow into a valid offset.
    EXPECT_EQ(chunk_length(10, 4, UINT64_MAX / 2), 0u);
}

// The flag, the two required strings and the optional storage figure fail in different ways:
// ApiUnknownError for the flag, ApiInvalidResponse for the strings, and no failure at all for the
// figure.
TEST(UploadResult, ReadInOrderWithOptionalStorage) {
    struct Case {
        std::string reply;
        std::optional<ErrorKind> error;
        std::optional<std::int64_t> used;
    };
    // A storage_info of the wrong type, a fractional figure or one above the signed 64-bit maximum
    // leaves the figure empty, because the upload itself has succeeded. A negative figure such as
    // -2 is passed through. The flag must be the boolean true, so the string "true" is refused
    // even with a valid id and expiry beside it.
    const Case cases[] = {
        {R"({"success":true,"transfer_id":"t","expires_at_iso":"2030-01-01T00:00:00Z","storage_info":{"used":7}})",
         std::nullopt, 7},
        {R"({"success":true,"transfer_id":"t","expires_at_iso":"2030-01-01T00:00:00Z"})", std::nullopt, std::nullopt},
        {R"({"success":true,"transfer_id":"t","expires_at_iso":"2030-01-01T00:00:00Z","storage_info":{"used":1.5}})",
         std::nullopt, std::nullopt},
        {R"({"success":true,"transfer_id":"t","expires_at_iso":"2030-01-01T00:00:00Z","storage_info":{"used":9223372036854775808}})",
         std::nullopt, std::nullopt},
        {R"({"success":true,"transfer_id":"t","expires_at_iso":"2030-01-01T00:00:00Z","storage_info":{"used":-2}})",
         std::nullopt, -2},
        {R"({"success":true,"transfer_id":"t","expires_at_iso":"2030-01-01T00:00:00Z","storage_info":5})", std::nullopt,
         std::nullopt},
        {R"({"success":"true","transfer_id":"t","expires_at_iso":"x"})", ErrorKind::ApiUnknownError},
        {R"({"success":false,"transfer_id":"t","expires_at_iso":"x"})", ErrorKind::ApiUnknownError},
        {R"({"transfer_id":"t","expires_at_iso":"x"})", ErrorKind::ApiUnknownError},
        {R"([true,"t","x"])", ErrorKind::ApiUnknownError},
        {R"({"success":true,"transfer_id":12,"expires_at_iso":"x"})", ErrorKind::ApiInvalidResponse},
        {R"({"success":true,"expires_at_iso":"x"})", ErrorKind::ApiInvalidResponse},
        {R"({"success":true,"transfer_id":"t","expires_at_iso":null})", ErrorKind::ApiInvalidResponse},
        // "success" is checked first.
        {R"({"success":0})", ErrorKind::ApiUnknownError},
    };
    for (const auto& c : cases) {
        auto r = parse_upload_result(c.reply);
        if (c.error) {
            ASSERT_FALSE(r) << c.reply;
            EXPECT_EQ(r.error(), *c.error) << c.reply;
            continue;
        }
        ASSERT_TRUE(r) << c.reply;
        // These constants are shared by the rows that succeed, so a new successful row has to use
        // the same id and expiry.
        EXPECT_EQ(r->transfer_id, "t");
        EXPECT_EQ(r->expires_at_iso, "2030-01-01T00:00:00Z");
        EXPECT_EQ(r->storage_used, c.used) << c.reply;
    }
}
