/*
 * Tests where a document's JSON header ends in a file and how the whole document is loaded from
 * disk. Each fixture test works on real files in its own temporary directory. The header_end
 * helper runs one file through the path, stream, FILE* and in-memory scans and requires one
 * answer. The load tests then place sizes on both sides of two limits: 204,800 bytes for the
 * header scan and 4,718,592 bytes for reading a file whole.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "format/tavrin_doc.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

class DocLoading : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "doc_loading_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own writable
        // buffer, and `dir_` takes the name only afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, std::string_view bytes) {
        fs::path p = dir_ / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller opens it. Writing to a name again replaces the old content.
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::optional<std::uint64_t> header_end(const fs::path& p) {
        auto r = find_header_end(p);
        EXPECT_TRUE(r.has_value());
        // Every way of handing over the file agrees with the in-memory scan.
        std::ifstream in(p, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        EXPECT_EQ(find_header_end_in(all.str()), r.value_or(std::nullopt));
        // clear() resets the state flags but not the position. The copy above left the stream at
        // its end, so the scan has to go back to the start by itself.
        in.clear();
        EXPECT_EQ(find_header_end(in), r);
        std::FILE* f = std::fopen(p.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        std::fseek(f, 17, SEEK_SET);  // the scan starts at offset 0 whatever the position
        EXPECT_EQ(find_header_end(f), r);
        std::fclose(f);
        // A failed scan and a header that was not found both come out as nullopt here; the
        // EXPECT_TRUE on `r` is what tells them apart.
        return r.value_or(std::nullopt);
    }

    fs::path dir_;
};

// A document whose closing brace is byte `end` of the file (1-based), padded
// with an unknown key, followed by `payload`.
std::string header_of_length(std::size_t end) {
    const std::string head = "{\"version\":\"1.0\",\"pad\":\"";
    const std::string tail = "\"}";
    // Head and tail take 24 and 2 bytes, so `end` must be at least 26 or the unsigned subtraction
    // wraps. For 204,800 the padding is 204,774 characters.
    return head + std::string(end - head.size() - tail.size(), 'p') + tail;
}

std::string invalid_utf8_payload(std::size_t n) {
    std::string s(n, '\0');
    // The remainder is 0 to 126, so each byte lies in 0x80 to 0xFE. None can be mistaken for a
    // brace or quote, and the first, 0x80, is a continuation byte with nothing before it, which is
    // invalid UTF-8.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(0x80 | (i * 7 % 0x7F));
    return s;
}

}  // namespace

TEST_F(DocLoading, HeaderScanCases) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::uint64_t> end;
    };
    // Ends are counted in bytes from 1. In `}{{}}` the depth runs -1, 0, 1, 0 and the end is 4:
    // reaching 0 through an opening brace at byte 2 does not count. In the last case the end is
    // the brace of the inner object at byte 17, so the scan alone does not prove that the bytes
    // before it are a document.
    for (const Case& c : {
             Case{"empty object", "{}", 2},
             Case{"payload after it", std::string("{}\xFF\x00}", 5), 2},
             Case{"leading whitespace", " \n\t{}", 5},
             Case{"brace in a string", R"({"a":"}"})", 9},
             Case{"escaped quote in a string", R"({"a":"\"}"}  )", 11},
             Case{"backslash outside strings skips", "{\\}}", 4},
             Case{"nested", R"({"a":{"b":{}}}x)", 14},
             Case{"close before open counts", "}{{}}", 4},
             Case{"quote ahead of the object", "\"{}\"{}", 6},
             Case{"byte-order mark", "\xEF\xBB\xBF{}", 5},
             Case{"empty file", "", std::nullopt},
             Case{"never closed", "{\"a\":{}", std::nullopt},
             Case{"array form without braces", R"(["1",null])", std::nullopt},
             Case{"array form with an object", R"(["1",{"rounds":1},null])", 17},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(header_end(write("h.cry", c.bytes)), c.end);
    }
}

TEST_F(DocLoading, ScanWindowBoundary) {
    const std::string payload = invalid_utf8_payload(1000);
    EXPECT_EQ(header_end(write("a.cry", header_of_length(204'800) + payload)), 204'800u);
    EXPECT_EQ(header_end(write("b.cry", header_of_length(204'801) + payload)), std::nullopt);
    // A block boundary inside the header does not matter.
    EXPECT_EQ(header_end(write("c.cry", header_of_length(8'193))), 8'193u);
    // The added brace is byte 8,193, the first one after the boundary, and must not move the end.
    EXPECT_EQ(header_end(write("d.cry", header_of_length(8'192) + "}")), 8'192u);

    // Found: only the header is parsed, the payload is never read.
    auto found = load_document(write("a.cry", header_of_length(204'800) + payload));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, "1.0");
    // Not found, small file: the whole file is read as text and the payload is no UTF-8.
    auto missed = load_document(write("b.cry", header_of_length(204'801) + payload));
    ASSERT_FALSE(missed.has_value());
    EXPECT_EQ(missed.error(), TavrinError::io("stream did not contain valid UTF-8"));
}

TEST_F(DocLoading, WholeFileFallbackLimit) {
    // A one-piece document whose JSON is longer than the scan window.
    auto doc_of_size = [](std::size_t size) {
        std::string head = "{\"version\":\"1.0\",\"content\":\"";
        std::string tail = "\"}\n";
        // The fixed parts take 28 + 3 bytes, so the content is `size` - 31 characters long. The
        // closing brace is the last byte but one, before the newline.
        return head + std::string(size - head.size() - tail.size(), 'A') + tail;
    };
    auto at_limit = load_document(write("a.cry", doc_of_size(4'718'592)));
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->content.size(), 4'718'592u - 31);
    // The JSON is as well formed as before and one byte longer, so size alone causes the refusal,
    // and the error is not a decoding one.
    auto over = load_document(write("b.cry", doc_of_size(4'718'593)));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), TavrinError(ErrorKind::InvalidEncryptedFileFormat));

    // A chunked file whose header outgrew the window, large file: too big to read whole.
    auto big = load_document(write("c.cry", header_of_length(204'801) + invalid_utf8_payload(4'718'592)));
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), TavrinError(ErrorKind::InvalidEncryptedFileFormat));
    // Trailing garbage behind a long whole-file document.
    auto garbage = load_document(write("d.cry", doc_of_size(300'000) + "x"));
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error(), TavrinError(ErrorKind::JSONDecoding));
}

TEST_F(DocLoading, LoadOutcomes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<ErrorKind> error;  // nullopt: loads
    };
    // Long enough to push the closing brace beyond the 204,800-byte window, which forces the file
    // to be read whole.
    const std::string long_pad(210'000, 'p');
    // The route decides the error: a bad byte in `fileName` is a JSON error when a header was
    // found, but an Io error when the whole file is read as text first. A million `[` hold no
    // brace and so take the whole-file route, while the other deep case is 200,006 bytes long and
    // still fits the window.
    for (const Case& c : {
             Case{"empty object", "{}", std::nullopt},
             Case{"whitespace ahead", "\r\n {\"version\":\"1.0\"}", std::nullopt},
             Case{"chunked", "{\"streamingMode\":true}" + invalid_utf8_payload(3000), std::nullopt},
             Case{"empty file", "", ErrorKind::JSONDecoding},
             Case{"byte-order mark", "\xEF\xBB\xBF{}", ErrorKind::JSONDecoding},
             Case{"text ahead", "x{}", ErrorKind::JSONDecoding},
             Case{"close before open", "}{{}}", ErrorKind::JSONDecoding},
             Case{"wrong type", R"({"version":1})", ErrorKind::JSONDecoding},
             Case{"array form cut at its inner object", R"(["",{"rounds":1},"",...])", ErrorKind::JSONDecoding},
             Case{"array form read whole",
                  R"(["1.0","f","c",null,null,"n","t","x","P",null,null,null,null] )"
                  "\n",
                  std::nullopt},
             Case{"invalid UTF-8 in a header string", "{\"fileName\":\"\xFF\"}", ErrorKind::JSONDecoding},
             Case{"invalid UTF-8 in the whole file", "{\"fileName\":\"\xFF\",\"p\":\"" + long_pad + "\"}",
                  ErrorKind::Io},
             Case{"invalid UTF-8 in a skipped header string", "{\"x\":\"\xFF\"}", std::nullopt},
             Case{"whole file with trailing whitespace", "{\"p\":\"" + long_pad + "\"}\n\t \r", std::nullopt},
             Case{"deep nesting read whole", std::string(1'000'000, '['), ErrorKind::JSONDecoding},
             Case{"deep nesting in the header", "{\"x\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
                  std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        auto r = load_document(write("doc.cry", c.bytes));
        if (!c.error) {
            EXPECT_TRUE(r.has_value());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind(), *c.error);
        }
    }
}

TEST_F(DocLoading, IoFailures) {
    auto missing = load_document(dir_ / "missing.cry");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
    // Only the ending is compared, as it carries the Linux error number: 2 for no such file, 21
    // for a directory, 29 for an illegal seek.
    EXPECT_TRUE(missing.error().text().ends_with(" (os error 2)")) << missing.error().text();

    auto directory = load_document(dir_);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(directory.error().text().ends_with(" (os error 21)")) << directory.error().text();

    // A stream that cannot seek.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A complete header is waiting in the pipe, so the failure below comes from seeking and not
    // from a lack of data.
    ASSERT_EQ(::write(fds[1], "{}", 2), 2);
    auto pipe_scan = find_header_end(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    // Checked after both ends are closed, since a failing ASSERT returns at once and would leave
    // them open.
    ASSERT_FALSE(pipe_scan.has_value());
    EXPECT_EQ(pipe_scan.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(pipe_scan.error().text().ends_with(" (os error 29)")) << pipe_scan.error().text();
}

TEST_F(DocLoading, ChunkedPayloadBeginsAtHeaderEnd) {
    TavrinDoc d;
    d.version = "1.0";
    d.streamingMode = true;
    d.chunkSize = 1'048'576;
    d.chunkTags = std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAAAA==", "AAAAAAAAAAAAAAAAAAAAAA=="};
    auto header = render_document(d);
    ASSERT_TRUE(header.has_value());
    // The payload may contain braces and quotes; they are never examined.
    std::string payload = "}}}\"{\\" + invalid_utf8_payload(100);
    fs::path p = write("chunked.cry", *header + payload);
    // Also pins that the rendered text ends with its closing brace: a trailing newline would make
    // it longer than the scanned end.
    EXPECT_EQ(header_end(p), header->size());
    auto loaded = load_document(p);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, d);
}
