#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <string>

#include "zip/zip_container.hpp"

namespace fs = std::filesystem;
using corvalen::extract_cry_from_zip;
using corvalen::ExtractedDocument;
using corvalen::is_zip_file;
using corvalen::zip_cry_file;
using tavrin::ErrorKind;

namespace {

class ZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zip-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        base_ = dir_ / "base";
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    static void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

    fs::path make(const std::string& kind, const std::string& payload = "{\"version\":\"1.0\"}") {
        fs::path in = dir_ / ("payload-" + kind);
        write(in, payload);
        fs::path out = dir_ / (kind + ".zip");
        std::string cmd = "/usr/bin/python3 " TEST_SOURCE_DIR "/fixtures/zip/ziptool.py " + kind + " '" + out.string() +
                          "' '" + in.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }
    // Nothing may be left in the temporary base after a failure.
    void expect_clean_base() const {
        if (fs::exists(base_)) {
            EXPECT_TRUE(fs::is_empty(base_));
        }
    }

    fs::path dir_, base_;
};

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

TEST_F(ZipTest, IsZipFileLooksAtTheFirstFourBytes) {
    for (std::string content : {"", "P", "PK\x03"}) {
        write(dir_ / "short", content);
        auto r = is_zip_file(dir_ / "short");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::Io);
        EXPECT_EQ(r.error().text(), "failed to fill whole buffer");
    }
    EXPECT_EQ(is_zip_file(make("stored")), true);
    EXPECT_EQ(is_zip_file(make("empty")), false);  // starts with the end record
    write(dir_ / "text.zip", "hello world");
    EXPECT_EQ(is_zip_file(dir_ / "text.zip"), false);
    EXPECT_EQ(is_zip_file(dir_ / "missing").error().kind(), ErrorKind::Io);
}

// Archives written by other tools with every readable method.
TEST_F(ZipTest, ExtractsTheDocumentWhateverTheMethod) {
    std::string doc = "{\"fileName\":\"x\"}" + random_bytes(70000, 1) + std::string(200000, 'a');
    const std::regex folder_re(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
    // Also: an XZ entry, an LZMA entry whose properties ask for a 1.5 GiB
    // dictionary (held to the entry's size), and an archive comment of the
    // format's full 65,535 bytes.
    for (std::string kind : {"stored", "deflate", "bzip2", "lzma", "zstd", "infozip", "deflate64", "xz",
                             "lzma-huge-dict-small", "long-comment"}) {
        SCOPED_TRACE(kind);
        std::optional<ExtractedDocument> r;
        {
            auto got = extract_cry_from_zip(make(kind, doc), base_);
            ASSERT_TRUE(got) << tavrin::format_error_debug(got.error());
            r.emplace(std::move(*got));
        }
        EXPECT_EQ(read(r->path()), doc);
        fs::path folder = fs::relative(r->path(), base_).begin()->string();
        EXPECT_EQ(r->folder(), base_ / folder);
        EXPECT_TRUE(std::regex_match(folder.string(), folder_re)) << folder;
        struct stat st {};
        ASSERT_EQ(stat((base_ / folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        if (kind == "stored" || kind == "deflate" || kind == "bzip2" || kind == "lzma") {
            // Stored name and case are kept; the text file is not written.
            EXPECT_EQ(fs::relative(r->path(), base_ / folder), fs::path("sub/DOC.CRY"));
            EXPECT_FALSE(fs::exists(base_ / folder / "readme.txt"));
        }
        // Once used, the whole folder goes.
        r.reset();
        expect_clean_base();
    }
}

// Long repeats far back exercise the 64 KiB window and the long length code.
TEST_F(ZipTest, Deflate64FarDistancesAndLongMatches) {
    std::string block = random_bytes(50000, 2);
    std::string doc = block + block + random_bytes(1000, 3) + block.substr(0, 40000) + std::string(300000, 'z');
    auto r = extract_cry_from_zip(make("deflate64", doc), base_);
    ASSERT_TRUE(r) << tavrin::format_error_debug(r.error());
    EXPECT_EQ(read(r->path()), doc);
}

TEST_F(ZipTest, RefusedArchivesLeaveNothingBehind) {
    struct Case {
        std::string kind;
        ErrorKind expected;
    };
    const Case cases[] = {
        {"two-cry", ErrorKind::InvalidEncryptedFileFormat},
        // Metadata beside them does not make two documents one, and a name
        // alone does not make an entry metadata.
        {"finder-two-documents", ErrorKind::InvalidEncryptedFileFormat},
        {"macosx-without-magic", ErrorKind::InvalidEncryptedFileFormat},
        {"dir-only", ErrorKind::InvalidEncryptedFileFormat},
        {"no-cry", ErrorKind::InvalidEncryptedFileFormat},
        {"empty", ErrorKind::InvalidEncryptedFileFormat},
        {"dotdot", ErrorKind::InvalidEncryptedFileFormat},
        {"dotdot-backslash", ErrorKind::InvalidEncryptedFileFormat},
        {"absolute", ErrorKind::InvalidEncryptedFileFormat},
        {"drive", ErrorKind::InvalidEncryptedFileFormat},
        {"symlink-only", ErrorKind::InvalidEncryptedFileFormat},
        {"encrypted-other", ErrorKind::InvalidEncryptedFileFormat},
        {"unknown-method", ErrorKind::InvalidEncryptedFileFormat},
        {"too-big", ErrorKind::FileSizeTooBig},
        {"bomb", ErrorKind::FileSizeTooBig},
        {"xz-huge-dict", ErrorKind::Io},      // its decoder would need 1.5 GiB
        {"zstd-huge-window", ErrorKind::Io},  // a 1 GiB window
        // Sparse files whose end records claim a directory of 60 GiB and 4 GiB.
        {"zip64-huge-directory", ErrorKind::InvalidEncryptedFileFormat},
        {"huge-directory", ErrorKind::InvalidEncryptedFileFormat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto r = extract_cry_from_zip(make(c.kind), base_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.expected) << tavrin::format_error_debug(r.error());
        expect_clean_base();
    }
    EXPECT_FALSE(fs::exists(dir_ / "evil.cry"));
    EXPECT_FALSE(fs::exists("/tmp/evil.cry"));
    write(dir_ / "text.zip", "not an archive at all");
    EXPECT_EQ(extract_cry_from_zip(dir_ / "text.zip", base_).error().kind(), ErrorKind::InvalidEncryptedFileFormat);
    EXPECT_EQ(extract_cry_from_zip(dir_ / "missing.zip", base_).error().kind(), ErrorKind::Io);
    expect_clean_base();
}

// A Mac's archivers add an AppleDouble file of each file's attributes, its
// name the document's with "._" in front: metadata, not a second document.
TEST_F(ZipTest, MacMetadataEntriesAreNotDocuments) {
    const std::string doc = "{\"fileName\":\"x\"}" + random_bytes(3000, 5);
    struct Case {
        const char* kind;
        const char* extracted;
    } cases[] = {
        {"finder", "doc.cry"},
        {"finder-metadata-first", "doc.cry"},
        {"dot-underscore-beside", "doc.cry"},
        // Without the AppleDouble magic such a name is a document.
        {"dot-underscore-document", "._doc.cry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto r = extract_cry_from_zip(make(c.kind, doc), base_);
        ASSERT_TRUE(r) << tavrin::format_error_debug(r.error());
        EXPECT_EQ(fs::relative(r->path(), r->folder()), fs::path(c.extracted));
        EXPECT_EQ(read(r->path()), doc);
        EXPECT_FALSE(fs::exists(r->folder() / "__MACOSX"));
    }
}

// Of the stored Unix modes only a link's makes an entry not a file; the
// entry is written out as a plain file whatever mode it claims.
TEST_F(ZipTest, EntriesWithSpecialFileModesAreFiles) {
    const std::string doc = "{\"fileName\":\"x\"}" + random_bytes(3000, 4);
    for (std::string kind :
         {"fifo-mode", "char-device-mode", "block-device-mode", "socket-mode", "dir-mode", "link-then-fifo-mode"}) {
        SCOPED_TRACE(kind);
        auto r = extract_cry_from_zip(make(kind, doc), base_);
        ASSERT_TRUE(r) << tavrin::format_error_debug(r.error());
        EXPECT_EQ(r->path().filename(), "doc.cry");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r->path())));
        EXPECT_EQ(read(r->path()), doc);
        EXPECT_FALSE(fs::exists(fs::symlink_status(r->path().parent_path() / "link.cry")));
    }
}

TEST_F(ZipTest, LinkEntriesAreSkippedAndInnerDotsStayInside) {
    auto r = extract_cry_from_zip(make("symlink"), base_);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path().filename(), "doc.cry");
    EXPECT_FALSE(fs::exists(r->path().parent_path() / "link.cry"));

    auto inner = extract_cry_from_zip(make("inner-dotdot"), base_);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->path().parent_path().filename(), "b");
    EXPECT_EQ(inner->path().parent_path().parent_path().parent_path(), base_);
}

// The declared size alone passes at the cap; the actual bytes are what count.
TEST_F(ZipTest, DeclaredSizeAtTheCapPassesTheCheck) {
    auto r = extract_cry_from_zip(make("at-cap"), base_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);  // fewer bytes than declared
    expect_clean_base();
}

TEST_F(ZipTest, WrittenArchiveReadsBackWithOtherTools) {
    for (std::size_t size : {std::size_t{0}, std::size_t{5000}, std::size_t{3 << 20}}) {
        SCOPED_TRACE(size);
        std::string doc = random_bytes(size, 7);
        fs::path cry = dir_ / "corvalen_ünï.cry";
        write(cry, doc);
        fs::path zip = dir_ / "out.zip";
        write(zip, "old content");
        ASSERT_TRUE(zip_cry_file(cry, zip));
        auto back = extract_cry_from_zip(zip, base_);
        ASSERT_TRUE(back) << tavrin::format_error_debug(back.error());
        EXPECT_EQ(read(back->path()), doc);
        EXPECT_EQ(back->path().filename(), "corvalen_ünï.cry");
        // python's zipfile checks the entry's fields and the time, in UTC.
        std::string check =
            "TZ=Asia/Tokyo /usr/bin/python3 -c \"import zipfile,sys,time,calendar\n"
            "z=zipfile.ZipFile(sys.argv[1]); i=z.infolist()\n"
            "assert len(i)==1 and i[0].compress_type==8 and i[0].create_system==3\n"
            "assert i[0].external_attr==0o100644<<16, oct(i[0].external_attr)\n"
            "assert i[0].filename=='corvalen_ünï.cry'\n"
            "assert z.testzip() is None\n"
            "t=calendar.timegm(i[0].date_time+(0,0,-1))\n"
            "assert abs(t-time.time())<5, (t, time.time())\" '" +
            zip.string() + "'";
        EXPECT_EQ(std::system(check.c_str()), 0);
        EXPECT_EQ(std::system(("unzip -tqq '" + zip.string() + "'").c_str()), 0);
    }
    // No partial files are left beside the archive.
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find(".corvalen-partial"), std::string::npos);
}

TEST_F(ZipTest, WriterFailuresKeepTheOldArchive) {
    fs::path zip = dir_ / "out.zip";
    write(zip, "old content");
    EXPECT_EQ(zip_cry_file(dir_ / "missing.cry", zip).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(zip_cry_file(dir_ / "..", zip).error(), "Invalid .cry filename");
    EXPECT_EQ(zip_cry_file("/", zip).error(), "Invalid .cry filename");
    EXPECT_EQ(read(zip), "old content");
    // A sparse file stands in for a 4 GiB document.
    fs::path huge = dir_ / "huge.cry";
    write(huge, "");
    fs::resize_file(huge, std::uintmax_t{1} << 32);
    EXPECT_EQ(zip_cry_file(huge, zip).error(), "Large file option has not been set");
    EXPECT_EQ(read(zip), "old content");
    write(dir_ / "doc.cry", "x");
    EXPECT_FALSE(zip_cry_file(dir_ / "doc.cry", dir_ / "no-such-dir" / "out.zip"));
}

}  // namespace
