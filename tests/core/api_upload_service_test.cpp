// Single and chunked uploads against the local HTTPS test service, which
// records every request and reassembles chunked uploads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "api/upload.hpp"
#include "service_test_fixture.hpp"

using namespace tavrin;
using namespace tavrin::api;
using corvalen_test::FakeService;
using corvalen_test::kProt;
using corvalen_test::kToken;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Bytes that differ from chunk to chunk, so that order and offsets show.
std::string pattern(std::size_t n, std::uint32_t seed = 1) {
    // The low bits of such a generator repeat after short periods, so each byte comes from the top
    // of x. With seed 1 the first x is 1664525 + 1013904223 = 1015568748, whose top byte is 60.
    // Unsigned overflow wraps by definition, so the same seed gives the same bytes on each run,
    // and a shorter pattern is a prefix of a longer one.
    std::string out(n, '\0');
    std::uint32_t x = seed;
    for (auto& c : out) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

// Binary mode keeps line breaks and NUL bytes as they are. A file that can't be opened reads as an
// empty string rather than as an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a temporary folder of its own next to the service that the base fixture
// provides, plus helpers that compare what was sent with what the service wrote to disk.
class UploadTest : public corvalen_test::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        // mkdtemp replaces the six X characters in the buffer it is given, so the template has to
        // be a writable string, and dir_ is taken from it only after the call.
        std::string tmpl = (fs::temp_directory_path() / "upload-test-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        dir_ = tmpl;
    }
    void TearDown() override {
        // With an error code remove_all doesn't throw, so a folder that can't be removed doesn't
        // turn into a failure of the test that used it.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is returned. Writing an existing name again truncates it first; the
    // truncation test relies on this to get its full-size file back.
    fs::path write(const std::string& name, const std::string& bytes) const {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // What the service stored for a finished upload.
    std::string stored(const std::string& transfer_id) const {
        return read_file(svc().dir() / "uploads" / (transfer_id + ".bin"));
    }
    // The service's record of a finished upload; the tests read the sizes of the received chunks
    // from it. A missing record reads as an empty string, which json::parse refuses by throwing,
    // so the test fails there.
    json stored_meta(const std::string& transfer_id) const {
        return json::parse(read_file(svc().dir() / "uploads" / (transfer_id + ".json")));
    }
    // Cuts the common prefix off by its length alone, without comparing it, so that expected paths
    // can be written short. Tests that need the prefix itself checked compare the full path.
    static std::vector<std::string> paths(const std::vector<json>& log) {
        std::vector<std::string> out;
        for (const auto& r : log) out.push_back(r["path"].get<std::string>().substr(kProt.size()));
        return out;
    }

    fs::path dir_;
};

// Returns an empty string when Content-Type is absent, repeated or of another form. Callers notice
// through the length of the boundary or through the number of distinct ones.
std::string boundary_of(const json& request) {
    auto ct = FakeService::header_values(request, "Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    if (ct.size() != 1 || !ct[0].starts_with(prefix)) return {};
    return ct[0].substr(prefix.size());
}

}  // namespace

TEST_F(UploadTest, LargestSingleUploadIsOneRequestRebuiltByteForByte) {
    // Exactly the limit, 5,242,880 bytes, still goes out as one request; the limit is inclusive.
    const std::string bytes = pattern(kSingleUploadMaxBytes);
    auto file = write("report.cry", bytes);
    auto api = client();
    auto r = upload_transfer_file(api, file, "bob@example.org", "de");
    ASSERT_TRUE(r) << get_error_key(r.error());

    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& req = log[0];
    EXPECT_EQ(req["method"], "POST");
    EXPECT_EQ(req["path"], kProt + "/file_transfer_upload.php");
    // The body has to be announced by Content-Length and not sent in HTTP chunks; the exact length
    // is compared further down.
    EXPECT_FALSE(req["chunked"].get<bool>());
    const std::string b = boundary_of(req);
    ASSERT_EQ(b.size(), 36u);
    // The whole body is spelled out, because the order of the parts, the blank line after each
    // part's headers and the closing boundary with its two extra dashes all count. Only the
    // boundary is taken from the request, since it differs from one request to the next.
    const std::string expected = "--" + b +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"recipient_email\"\r\n\r\n"
                                 "bob@example.org\r\n--" +
                                 b +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"language\"\r\n\r\n"
                                 "de\r\n--" +
                                 b +
                                 "\r\n"
                                 "Content-Disposition: form-data; name=\"file\"; filename=\"report.cry\"\r\n"
                                 "Content-Type: application/octet-stream\r\n\r\n" +
                                 bytes + "\r\n--" + b + "--\r\n";
    const std::string sent = FakeService::body_of(req);
    // Comparing sizes first gives a readable number when something is missing. The contents are
    // compared through EXPECT_TRUE, as EXPECT_EQ would print two strings of more than five
    // megabytes on failure.
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_TRUE(sent == expected);
    EXPECT_EQ(FakeService::header_values(req, "Content-Length"),
              std::vector<std::string>{std::to_string(expected.size())});
    EXPECT_EQ(FakeService::header_values(req, "Authorization"), std::vector<std::string>{"Bearer " + kToken});
    auto names = FakeService::header_names(req);
    // Checks header order, not just presence. The exact Authorization value was matched above and
    // boundary_of needed a Content-Type, so neither search can run to the end of the list here.
    EXPECT_LT(std::find(names.begin(), names.end(), "Authorization"),
              std::find(names.begin(), names.end(), "Content-Type"));

    EXPECT_EQ(r->transfer_id, req["transfer_id"]);
    EXPECT_FALSE(r->expires_at_iso.empty());
    // The pattern is the sole upload of this test, so the storage in use equals its size.
    EXPECT_EQ(r->storage_used, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(stored(r->transfer_id) == bytes);
}

TEST_F(UploadTest, EmptyFileIsASingleUploadWithAnEmptyPart) {
    auto file = write("empty.cry", "");
    auto api = client();
    // Recipient and language are empty too. Their parts must still be sent with empty values,
    // which is why three parts are expected and not one.
    auto r = upload_transfer_file(api, file, "", "");
    ASSERT_TRUE(r) << get_error_key(r.error());
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    const auto& parts = log[0]["multipart"];
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["value"], "");
    EXPECT_EQ(parts[1]["value"], "");
    EXPECT_EQ(parts[2]["filename"], "empty.cry");
    EXPECT_EQ(parts[2]["size"], 0);
    EXPECT_EQ(stored(r->transfer_id), "");
}

TEST_F(UploadTest, OneByteOverTheLimitOpensASession) {
    svc().set_script({{"log_body_limit", 65536}});
    // One byte past the inclusive limit is the smallest file that takes the chunked path. It
    // splits into a full chunk of 5,242,880 bytes and a second chunk of 1 byte.
    const std::string bytes = pattern(kSingleUploadMaxBytes + 1, 7);
    auto file = write("big.cry", bytes);
    auto api = client();
    auto r = upload_transfer_file(api, file, "r@x.org", "it");
    ASSERT_TRUE(r) << get_error_key(r.error());

    auto log = svc().requests();
    EXPECT_EQ(paths(log), (std::vector<std::string>{"/chunked_upload_start.php", "/chunked_upload_chunk.php",
                                                    "/chunked_upload_chunk.php", "/chunked_upload_finalize.php"}));
    // The body is compared as text, so the order of its keys counts and so does the absence of the
    // language, which is sent with the finalize request instead.
    EXPECT_EQ(FakeService::body_of(log[0]), R"({"filename":"big.cry","filesize":5242881,"recipient_email":"r@x.org"})");
    EXPECT_TRUE(stored(r->transfer_id) == bytes);
    EXPECT_EQ(stored_meta(r->transfer_id)["chunk_sizes"], json::parse("[5242880,1]"));
}

TEST_F(UploadTest, ChunkedUploadArrivesWholeAndInOrder) {
    svc().set_script({{"log_body_limit", 65536}});  // the service keeps the chunks it got
    // At 5,242,880 bytes a chunk, two full chunks cover 10,485,760 bytes and leave 1,514,240 for
    // the third. With the start and the finalize that makes five requests.
    const std::string bytes = pattern(12'000'000, 3);
    auto file = write("twelve.cry", bytes);
    auto api = client();
    auto r = upload_transfer_file(api, file, "carol@example.org", "fr");
    ASSERT_TRUE(r) << get_error_key(r.error());

    auto log = svc().requests();
    ASSERT_EQ(log.size(), 5u);
    // The id comes from the service's log and not from the client, so the checks below show that
    // the client passes on the id it was given.
    const std::string upload_id = log[0]["upload_id"];
    std::set<std::string> boundaries;
    for (int i = 0; i < 3; ++i) {
        const auto& c = log[1 + i];
        EXPECT_EQ(c["path"], kProt + "/chunked_upload_chunk.php");
        // The message after the assertion is evaluated only on failure, that is, when the key
        // exists. Reading an absent key of a const json object would be undefined.
        ASSERT_FALSE(c.contains("multipart_error")) << c["multipart_error"];
        const auto& parts = c["multipart"];
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0]["value"], upload_id);
        // Chunk numbers start at 0 and are sent as decimal text, as is the number within the
        // part's file name.
        EXPECT_EQ(parts[1]["value"], std::to_string(i));
        EXPECT_EQ(parts[2]["filename"], "chunk_" + std::to_string(i));
        boundaries.insert(boundary_of(c));
        // Each request with a body has a connection of its own.
        EXPECT_EQ(c["on_connection"], 1);
    }
    EXPECT_EQ(boundaries.size(), 3u);  // a fresh boundary per request
    // The keys stand in alphabetical order, and the language, absent from the start request,
    // appears here.
    EXPECT_EQ(FakeService::body_of(log[4]),
              R"({"language":"fr","recipient_email":"carol@example.org","upload_id":")" + upload_id + R"("})");
    EXPECT_EQ(stored_meta(r->transfer_id)["chunk_sizes"], json::parse("[5242880,5242880,1514240]"));
    EXPECT_TRUE(stored(r->transfer_id) == bytes);
    // A reply without a storage figure counts as 0 and fails this check, so the figure must be
    // present as well as large enough.
    EXPECT_GE(r->storage_used.value_or(0), 12'000'000);
}

TEST_F(UploadTest, ServiceChunkSizeIsUsedAndProgressReported) {
    svc().set_script({{"upload", {{"chunk_size", 1048576}}}});
    // Five chunks of 1,048,576 bytes make 5,242,880 and the sixth holds the remaining 257,120. The
    // size the service names wins over the default, which would have given two chunks.
    const std::string bytes = pattern(5'500'000, 9);
    auto file = write("six.cry", bytes);
    std::vector<double> progress;
    auto api = client();
    // Called directly rather than through upload_transfer_file, because this is the function that
    // takes a progress callback. It also takes the file's size from its caller.
    auto r = upload_file_chunked(api, file, bytes.size(), "r@x.org", "en", [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(r) << get_error_key(r.error());
    EXPECT_EQ(stored_meta(r->transfer_id)["chunk_sizes"],
              json::parse("[1048576,1048576,1048576,1048576,1048576,257120]"));
    EXPECT_TRUE(stored(r->transfer_id) == bytes);
    // One report per chunk, each the share of chunks done and not of bytes: the short sixth chunk
    // moves progress by 1/6 like the full ones. The last value is exactly 1.
    ASSERT_EQ(progress.size(), 6u);
    for (std::size_t i = 0; i < progress.size(); ++i) EXPECT_DOUBLE_EQ(progress[i], (i + 1) / 6.0);
}

TEST_F(UploadTest, UnusableChunkSizeFallsBackToTheDefault) {
    const std::string bytes = pattern(kSingleUploadMaxBytes + 10, 5);
    auto file = write("f.cry", bytes);
    // Absent, negative, fractional and textual sizes count as no size given, so the upload goes on
    // with 5,242,880. A size of 0 or one above the maximum is a different matter and ends the
    // upload, as the next test shows. The count of 2 fits the default size: 5,242,890 bytes are
    // one full chunk and 10 bytes.
    for (const json& size : {json(nullptr), json(-1), json(2.5), json("1048576")}) {
        // null leaves the key out of the reply.
        svc().set_script({{"upload", {{"chunk_size", size}, {"total_chunks", 2}}}, {"log_body_limit", 65536}});
        auto api = client();
        auto r = upload_transfer_file(api, file, "r@x.org", "en");
        ASSERT_TRUE(r) << size << " " << get_error_key(r.error());
        EXPECT_EQ(stored_meta(r->transfer_id)["chunk_sizes"], json::parse("[5242880,10]")) << size;
    }
}

TEST_F(UploadTest, HostileSessionRepliesAreRefusedBeforeAnyChunk) {
    const std::string bytes = pattern(12'000'000, 4);
    auto file = write("h.cry", bytes);
    // The file needs three chunks of 5,242,880 bytes. A count of 2 would cover 10,485,760 bytes
    // and lose the last 1,514,240. The huge sizes come with a count of 1, which agrees with them,
    // so the size itself has to be what is refused. The count must be a JSON integer: "3" and 3.0
    // are refused although their value is right.
    const json cases[] = {
        {{"chunk_size", 0}},
        {{"chunk_size", 0}, {"total_chunks", 1}},
        {{"chunk_size", 1ull << 40}, {"total_chunks", 1}},
        {{"chunk_size", 18446744073709551615ull}, {"total_chunks", 1}},
        {{"chunk_size", kMaxChunkSize + 1}, {"total_chunks", 1}},
        {{"total_chunks", 2}},  // would leave the end of the file unsent
        {{"total_chunks", 1}},
        {{"total_chunks", 0}},
        {{"total_chunks", 4}},  // would send empty chunks
        {{"total_chunks", "3"}},
        {{"total_chunks", -3}},
        {{"total_chunks", 3.0}},
    };
    for (const auto& upload : cases) {
        svc().set_script({{"upload", upload}});
        // The log is emptied for each case, so that the path check below sees the requests of this
        // case alone.
        svc().clear_requests();
        auto api = client();
        auto r = upload_transfer_file(api, file, "r@x.org", "en");
        ASSERT_FALSE(r) << upload;
        EXPECT_EQ(r.error(), ErrorKind::ApiInvalidResponse) << upload;
        EXPECT_EQ(paths(svc().requests()), std::vector<std::string>{"/chunked_upload_start.php"}) << upload;
    }
    // Replies that lack what the session needs.
    for (const char* body :
         {R"({"success":true,"chunk_size":5242880,"total_chunks":3})",
          R"({"success":true,"upload_id":5,"total_chunks":3})", R"({"upload_id":"u"})", "not json", ""}) {
        // The rule replaces the service's own answer with a fixed body, which allows replies that
        // are no JSON at all. The upload must stop after this one request.
        svc().set_script({{"rules", {{{"path", kProt + "/chunked_upload_start.php"}, {"body", body}}}}});
        svc().clear_requests();
        auto api = client();
        auto r = upload_transfer_file(api, file, "r@x.org", "en");
        ASSERT_FALSE(r) << body;
        EXPECT_EQ(r.error(), ErrorKind::ApiInvalidResponse) << body;
        EXPECT_EQ(svc().requests().size(), 1u) << body;
    }
}

TEST_F(UploadTest, FileTruncatedDuringTheUploadIsNotSentCut) {
    svc().set_script({{"upload", {{"chunk_size", 1048576}}}});
    // At 1,048,576 bytes a chunk this is three full chunks and a fourth of 100 bytes. Cut to one
    // chunk, the file has nothing left for chunk 1; cut by one byte, only the fourth chunk comes
    // up short.
    const std::string bytes = pattern(3 * 1048576 + 100, 11);
    auto file = write("shrinks.cry", bytes);
    // The file's size after chunk 0 went out: whole chunks missing, or one byte.
    for (std::uintmax_t cut_to : {std::uintmax_t{1048576}, std::uintmax_t{3 * 1048576 + 99}}) {
        // The previous round left the file cut, so it is written again at full length before the
        // next one.
        write("shrinks.cry", bytes);
        svc().clear_requests();
        auto api = client();
        bool cut = false;
        // The progress callback runs between chunks, which makes it the place to change the file
        // in the middle of an upload. The flag limits the cut to the first call, after chunk 0.
        auto r = upload_file_chunked(api, file, bytes.size(), "r@x.org", "en", [&](double) {
            if (!cut) fs::resize_file(file, cut_to);
            cut = true;
        });
        ASSERT_FALSE(r) << cut_to;
        EXPECT_EQ(r.error(), ErrorKind::ReadingFileContent) << cut_to;
        EXPECT_STREQ(get_error_key(r.error()), "TAVRIN_ERROR_READING_FILE_CONTENT");
        auto log = paths(svc().requests());
        EXPECT_EQ(std::count(log.begin(), log.end(), "/chunked_upload_finalize.php"), 0) << cut_to;
        // Every chunk that went out was whole.
        for (const auto& req : svc().requests()) {
            if (req["path"] == kProt + "/chunked_upload_chunk.php") {
                // This also rules out the last chunk: it would be 100 bytes long, or 99 after the
                // cut, and either size fails the comparison.
                EXPECT_EQ(req["multipart"][2]["size"], 1048576);
            }
        }
    }
}

TEST_F(UploadTest, UnreadableFilesFailWithoutSendingTheirContent) {
    auto api = client();
    // No such file: nothing is sent.
    auto missing = upload_transfer_file(api, dir_ / "nope.cry", "r@x.org", "en");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ErrorKind::ReadingFileContent);
    // A folder has a size but its reads fail.
    auto folder = upload_transfer_file(api, dir_, "r@x.org", "en");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), ErrorKind::ReadingFileContent);
    // Covers both calls above: the file is read before the single request is made, so a failed
    // read leaves the log empty.
    EXPECT_TRUE(svc().requests().empty());

    // The same in a chunked session: the session opens, no chunk follows.
    auto chunked = upload_file_chunked(api, dir_, 6'000'000, "r@x.org", "en");
    ASSERT_FALSE(chunked);
    EXPECT_EQ(chunked.error(), ErrorKind::ReadingFileContent);
    EXPECT_EQ(paths(svc().requests()), std::vector<std::string>{"/chunked_upload_start.php"});
}

TEST_F(UploadTest, PipeWithBytesWaitingIsRefused) {
    const fs::path fifo = dir_ / "pipe.cry";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Our own read end keeps the pipe open, so that the writer never waits
    // and its bytes sit in the pipe for the upload to find.
    const int keep_open = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // Opening a pipe for reading with O_NONBLOCK returns at once even without a writer. Once this
    // end is open, the stream below can open the pipe for writing without waiting.
    ASSERT_GE(keep_open, 0);
    { std::ofstream(fifo, std::ios::binary) << "not the announced zero bytes"; }
    auto api = client();
    auto r = upload_transfer_file(api, fifo, "r@x.org", "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ReadingFileContent);
    // A pipe reports no useful size, so going by its size would announce an empty file while bytes
    // wait in it. The upload has to fail before any request.
    EXPECT_TRUE(svc().requests().empty());

    // Nor can it stand for a chunked upload's file.
    auto chunked = upload_file_chunked(api, fifo, 6'000'000, "r@x.org", "en");
    // The size is the caller's here, so the session opens first and the pipe is refused when the
    // file is to be read.
    ASSERT_FALSE(chunked);
    EXPECT_EQ(chunked.error(), ErrorKind::ReadingFileContent);
    EXPECT_EQ(paths(svc().requests()), std::vector<std::string>{"/chunked_upload_start.php"});
    ::close(keep_open);
}

TEST_F(UploadTest, WithoutTokenNoFileIsTouchedAndNothingSent) {
    auto api = create_anonymous_api_client(svc().endpoint());
    // The path doesn't exist, yet the error is the missing token and not a failed read. The token
    // is therefore checked before the file, and that order has to stay.
    auto r = upload_transfer_file(api, dir_ / "does-not-exist.cry", "r@x.org", "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiNotAuthenticated);
    EXPECT_TRUE(svc().requests().empty());
}

TEST_F(UploadTest, FailedChunkEndsTheUpload) {
    // The first rule answers one chunk and is then used up, so the second rule meets chunk 1 with
    // a 404. The HTML body has no error key to read, so the status alone decides the error.
    svc().set_script({{"upload", {{"chunk_size", 1048576}}},
                      {"rules",
                       {{{"path", kProt + "/chunked_upload_chunk.php"}, {"times", 1}, {"json", {{"success", true}}}},
                        {{"path", kProt + "/chunked_upload_chunk.php"},
                         {"status", 404},
                         {"body", "<html>gone</html>"},
                         {"content_type", "text/html"}}}}});
    auto file = write("f.cry", pattern(3 * 1048576, 2));
    auto api = client();
    auto r = upload_file_chunked(api, file, 3 * 1048576, "r@x.org", "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ApiTransferNotFound);
    // The file has three chunks. After the second one fails, neither the third nor the finalize
    // request goes out.
    EXPECT_EQ(paths(svc().requests()),
              (std::vector<std::string>{"/chunked_upload_start.php", "/chunked_upload_chunk.php",
                                        "/chunked_upload_chunk.php"}));
}

TEST_F(UploadTest, EveryUploadStepUsesTheTransferTable) {
    auto small = write("s.cry", "abc");
    auto large = write("l.cry", pattern(kSingleUploadMaxBytes + 1));
    struct Case {
        std::string path;
        fs::path file;
    };
    // The small file takes the single path and the large one passes through start, chunk and
    // finalize, so each of the four endpoints gets its turn to refuse.
    const Case cases[] = {
        {"/file_transfer_upload.php", small},
        {"/chunked_upload_start.php", large},
        {"/chunked_upload_chunk.php", large},
        {"/chunked_upload_finalize.php", large},
    };
    for (const auto& c : cases) {
        // One refusal names its error in JSON and the other is plain text, where the status 429
        // has to be enough. Both must map to the same error whichever step returns them.
        for (const auto& [status, body, kind] :
             {std::tuple{413, std::string(R"({"error":"SERVERR_STORAGE_QUOTA_EXCEEDED"})"),
                         ErrorKind::ApiStorageQuotaExceeded},
              std::tuple{429, std::string("Too many"), ErrorKind::ApiMaxFilesLimitReached}}) {
            svc().set_script({{"rules", {{{"path", kProt + c.path}, {"status", status}, {"body", body}}}},
                              {"log_body_limit", 65536}});
            auto api = client();
            auto r = upload_transfer_file(api, c.file, "r@x.org", "en");
            ASSERT_FALSE(r) << c.path;
            EXPECT_EQ(r.error(), kind) << c.path << " " << body;
        }
    }
}

TEST_F(UploadTest, ServiceRefusalsComeBackMapped) {
    // The service's own limits, without rules.
    svc().set_script({{"max_file_size", 2}});
    auto api = client();
    // Three bytes against a limit of two.
    auto r = upload_transfer_file(api, write("a.cry", "abc"), "r@x.org", "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::FileSizeTooBig);

    // A finished upload's reply is read like the single one's.
    svc().set_script({{"rules",
                       {{{"path", kProt + "/chunked_upload_finalize.php"},
                         {"json", {{"success", "true"}, {"transfer_id", "t"}, {"expires_at_iso", "x"}}}}}}});
    auto large = write("l.cry", pattern(kSingleUploadMaxBytes + 1));
    auto f = upload_transfer_file(api, large, "r@x.org", "en");
    ASSERT_FALSE(f);
    // The reply has "success" as the string "true". Only the JSON boolean counts, so the upload is
    // reported as failed although the other fields are there.
    EXPECT_EQ(f.error(), ErrorKind::ApiUnknownError);
    svc().set_script({{"rules",
                       {{{"path", kProt + "/file_transfer_upload.php"},
                         {"json",
                          {{"success", true},
                           {"transfer_id", "t9"},
                           {"expires_at_iso", "2030"},
                           {"storage_info", {{"used", 1.5}}}}}}}}});
    auto s = upload_transfer_file(api, write("b.cry", "abc"), "r@x.org", "en");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->transfer_id, "t9");
    EXPECT_EQ(s->expires_at_iso, "2030");
    // A fractional storage figure is dropped and the upload still succeeds: the figure is
    // optional, unlike the success flag.
    EXPECT_FALSE(s->storage_used);
}

TEST_F(UploadTest, QuoteOrLineBreakInTheFileNameKeepsTheBodyWellFormed) {
    // Each of these characters is allowed in a POSIX file name except the slash, which is why the
    // imitated header says text-html. Unescaped, the quote would end the filename parameter and
    // the line break would start a header of its own.
    auto file = write("a\"b\r\nContent-Type: text-html.cry", "payload");
    auto api = client();
    auto r = upload_transfer_file(api, file, "r@x.org", "en");
    ASSERT_TRUE(r) << get_error_key(r.error());
    auto log = svc().requests();
    ASSERT_EQ(log.size(), 1u);
    ASSERT_FALSE(log[0].contains("multipart_error")) << log[0]["multipart_error"];
    const auto& part = log[0]["multipart"][2];
    // The quote becomes %22, the carriage return %0D and the line feed %0A; the colon and the
    // spaces stay as they are.
    EXPECT_EQ(part["filename"], "a%22b%0D%0AContent-Type: text-html.cry");
    EXPECT_EQ(part["content_type"], "application/octet-stream");
    EXPECT_EQ(stored(r->transfer_id), "payload");
}

namespace {

// A runner that does every file job on a thread of its own and counts them.
struct CountingRunner {
    int jobs = 0;
    FileJobRunner runner() {
        // The returned function holds a pointer to this object, which must outlive it. Joining
        // before the return means the job is done when the runner comes back, as the upload
        // expects, and the counter is changed on the calling thread alone, so it needs no lock.
        return [this](const std::function<void()>& job) {
            ++jobs;
            std::thread(job).join();
        };
    }
};

}  // namespace

TEST_F(UploadTest, EveryFileJobGoesThroughTheRunner) {
    struct Case {
        const char* what;
        std::size_t size;
        int jobs;  // metadata, then the whole read or the opening and one read per chunk
    };
    svc().set_script({{"upload", {{"chunk_size", 2097152}}}});
    // With chunks of 2,097,152 bytes, 5,242,881 bytes take three: two full ones and 1,048,577
    // bytes. That makes five jobs: the metadata, the opening and three reads. The single upload
    // needs two.
    for (const Case& c : {Case{"single", 1000, 2}, Case{"chunked", 5'242'881, 1 + 1 + 3}}) {
        SCOPED_TRACE(c.what);
        const std::string bytes = pattern(c.size, 3);
        CountingRunner counting;
        auto api = client();
        auto r = upload_transfer_file(api, write("run.cry", bytes), "r@x.org", "en", counting.runner());
        ASSERT_TRUE(r) << get_error_key(r.error());
        EXPECT_TRUE(stored(r->transfer_id) == bytes);
        EXPECT_EQ(counting.jobs, c.jobs);
    }
    // A runner that never runs the job fails the upload instead of sending.
    svc().clear_requests();
    auto api = client();
    // The upload can't take the runner's return as proof that the job ran. With the job skipped
    // there is no content, and this must end as a read error and not as an empty upload.
    auto r = upload_transfer_file(api, write("none.cry", "abc"), "r@x.org", "en", [](const std::function<void()>&) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ErrorKind::ReadingFileContent);
    EXPECT_TRUE(svc().requests().empty());
}

// A service that closes each kept-alive connection before it answers: no
// chunk and no finalize may go out twice.
TEST_F(UploadTest, ClosedKeptAliveConnectionsNeverDuplicateARequest) {
    // The rules apply to a reused connection only. A client that sent a chunk over one would lose
    // the answer and might send the chunk again, which would show as a repeated path in the log.
    svc().set_script({{"upload", {{"chunk_size", 1048576}}},
                      {"rules",
                       {{{"path", kProt + "/chunked_upload_chunk.php"}, {"close", true}, {"reused_only", true}},
                        {{"path", kProt + "/chunked_upload_finalize.php"}, {"close", true}, {"reused_only", true}}}}});
    const std::string bytes = pattern(5 * 1048576 + 10, 5);
    auto api = client();
    auto r = upload_transfer_file(api, write("once.cry", bytes), "r@x.org", "en");
    ASSERT_TRUE(r) << get_error_key(r.error());
    std::vector<std::string> once{"/chunked_upload_start.php"};
    // 5,242,890 bytes in chunks of 1,048,576 are five full chunks and one of 10 bytes, so six
    // chunk requests and no more.
    once.insert(once.end(), 6, "/chunked_upload_chunk.php");
    once.push_back("/chunked_upload_finalize.php");
    EXPECT_EQ(paths(svc().requests()), once);
    EXPECT_TRUE(stored(r->transfer_id) == bytes);
}

// The file is rewritten in place, same size, between two of the upload's file
// jobs: the upload fails rather than send a mix of two versions.
TEST_F(UploadTest, FileRewrittenDuringTheUploadFails) {
    struct Case {
        const char* what;
        std::size_t size;
        int rewrite_before_job;  // 1: the opening (single) or the sizing (chunked)
    };
    svc().set_script({{"upload", {{"chunk_size", 1048576}}}});
    // Jobs count from 1. A single upload has the metadata as job 1 and the read as job 2. A
    // chunked one has the metadata, the opening, then chunks 0 to 5 as jobs 3 to 8, so 4 falls
    // right after chunk 0 and 8 right before the last chunk.
    for (const Case& c : {Case{"single, before the read", 1000, 2}, Case{"chunked, after chunk 0", 5 * 1048576 + 10, 4},
                          Case{"chunked, before the last chunk", 5 * 1048576 + 10, 8}}) {
        SCOPED_TRACE(c.what);
        svc().clear_requests();
        const std::string bytes = pattern(c.size, 7);
        auto file = write("rewritten.cry", bytes);
        // An old modification time: a rewrite within the same clock tick as
        // the file's creation still shows.
        const timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
        int jobs = 0;
        // A failed ASSERT in here leaves the lambda and not the test. The job is then skipped, so
        // the upload would not go on with a file that was only partly rewritten.
        FileJobRunner runner = [&](const std::function<void()>& job) {
            if (++jobs == c.rewrite_before_job) {
                const std::string other = pattern(c.size, 8);
                // Opened without O_TRUNC and written from offset 0, the file keeps its identity
                // and its size. Only the contents and the times give the change away, so a check
                // of the size alone would miss it.
                int fd = ::open(file.c_str(), O_WRONLY);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
                ::close(fd);
            }
            job();
        };
        auto api = client();
        auto r = upload_transfer_file(api, file, "r@x.org", "en", runner);
        ASSERT_FALSE(r);
        EXPECT_STREQ(get_error_key(r.error()), "TAVRIN_ERROR_READING_FILE_CONTENT");
        // The chunks sent before the rewrite may be in the log. What must be absent is the
        // finalize request, which would complete the upload, and the single request.
        auto log = paths(svc().requests());
        EXPECT_EQ(std::count(log.begin(), log.end(), "/chunked_upload_finalize.php"), 0);
        EXPECT_EQ(std::count(log.begin(), log.end(), "/file_transfer_upload.php"), 0);
    }
}

TEST_F(UploadTest, OnlyRegularFilesAreOpened) {
    const fs::path fifo = dir_ / "no-writer.cry";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto api = client();
    // No writer ever comes: an open of the pipe would block for ever.
    for (const fs::path& p : {fifo, fs::path("/dev/null"), fs::path("/dev/zero")}) {
        // The single path must refuse all three before sending anything. /dev/zero would never
        // reach an end of file, and /dev/null would pass for an empty file.
        auto single = upload_transfer_file(api, p, "r@x.org", "en");
        ASSERT_FALSE(single) << p;
        EXPECT_EQ(single.error(), ErrorKind::ReadingFileContent) << p;
        auto chunked = upload_file_chunked(api, p, 6'000'000, "r@x.org", "en");
        ASSERT_FALSE(chunked) << p;
        EXPECT_EQ(chunked.error(), ErrorKind::ReadingFileContent) << p;
    }
    // One start request for each of the three paths, all from the chunked calls; the single calls
    // add none.
    EXPECT_EQ(paths(svc().requests()), std::vector<std::string>(3, "/chunked_upload_start.php"));  // and no chunk
}
