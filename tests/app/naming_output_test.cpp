/*
 * Checks how output names for encrypted and decrypted files are split, reduced, ordered and
 * picked. Candidate lists are either compared directly or sent through first_free, which asks
 * output_name_taken about real files in a private folder. The fixture makes that folder anew for
 * each test, and tests that loop over cases with files empty it in between, because a leftover
 * file would shift the next choice. Rules that work on text alone are tested without the folder.
 * Path comparison is lexical, so an expected path must be spelled exactly like the result.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "gui/commands/output_naming.hpp"

using namespace corvalen::gui;
namespace fs = std::filesystem;

namespace {

// The first choice, the five numbered ones, then the time-stamped name.
constexpr std::size_t kStampedIndex = 6;

// The name a command would write to now: the first candidate that is not
// taken, the time-stamped one, untested, when all six others are.
fs::path first_free(const std::vector<fs::path>& candidates) {
    // The order of the list is the order of preference: a gap is filled by the lowest free number,
    // and the entries behind the time-stamped one are not looked at here.
    for (std::size_t i = 0; i < kStampedIndex; ++i) {
        if (!output_name_taken(candidates[i])) return candidates[i];
    }
    // The list must hold at least seven entries, since this index is not checked.
    return candidates[kStampedIndex];
}

// A fresh stamp is taken on each call, so two calls on the same full folder can give different
// names. Callers can compare the stamped result by pattern but not by an exact text.
fs::path choose_encrypted_output_path(const fs::path& folder, std::string_view input_file_name, bool zip) {
    return first_free(encrypted_output_candidates(folder, input_file_name, zip, naming_time_stamp()));
}

// The folder comes from the input file's path and the name from the text stored inside it, so the
// two arguments must not be swapped.
fs::path choose_decrypted_output_path(const fs::path& input_path, std::string_view stored_file_name) {
    return first_free(decrypted_output_candidates(input_path, stored_file_name, naming_time_stamp()));
}

// Gives each test an empty folder of its own, so the names one test takes cannot make another test
// skip a candidate.
class NamingFolder : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
        // string holds the real folder name only after the call.
        std::string tmpl = (fs::temp_directory_path() / "naming_XXXXXX").string();
        // A fatal failure here keeps the test body from running, so no test goes on with an empty
        // dir_.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream is closed at the end of the statement, so the file is on disk before
    // the next name is chosen.
    void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }

    fs::path dir_;
};

// The last dot splits the name unless it is the first character. For "archive.tar.gz" that leaves
// "archive.tar" and "gz", while ".bashrc" stays whole; in "..a" the last dot is at index 1, so the
// stem is ".".
TEST(NameParts, StemAndExtension) {
    struct Case {
        const char* name;
        const char* stem;
        // No extension and an empty one are different results: "notes" has none, "report." has an
        // empty one. The difference is what lets the trailing dot come back when a number is put
        // in, as in "report-1.".
        std::optional<std::string> ext;
    };
    const Case cases[] = {
        {"report.pdf", "report", "pdf"},
        {"archive.tar.gz", "archive.tar", "gz"},
        {".bashrc", ".bashrc", std::nullopt},
        {"notes", "notes", std::nullopt},
        {"report.", "report", ""},
        {"..a", ".", "a"},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parts = split_file_name(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name;
        EXPECT_EQ(parts.extension, c.ext) << c.name;
    }
}

// Both slash kinds and a drive prefix end a component, whatever the platform. Trailing separators
// and "." are skipped, so "a/." gives "a", but ".." or a bare share root leaves nothing usable and
// falls back to "file".
TEST(DecryptedBaseName, OnlyTheFinalComponentSurvives) {
    // The pairs hold std::string because one stored name contains a NUL byte and needs its
    // explicit length of 3. A C string would end after "a" and the case would no longer test the
    // NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"/etc/shadow", "shadow"},
        {"C:\\x\\y.txt", "y.txt"},
        {"C:y.txt", "y.txt"},
        {"a\\b/c.txt", "c.txt"},
        {"dir/", "dir"},
        {"a/.", "a"},
        {"", "file"},
        {".", "file"},
        {"..", "file"},
        {"a/..", "file"},
        {"/", "file"},
        {"\\", "file"},
        {"C:", "file"},
        {"C:\\", "file"},
        {"\\\\server\\share", "file"},
        {"\\\\server\\share\\doc.txt", "doc.txt"},
        {std::string("a\0b", 3), "file"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        // Control characters (C0, DEL, C1) never reach a name.
        {"evil\x1b]0;title\x07.txt", "evil_]0;title_.txt"},
        {"two\nlines\r\t.txt", "two_lines__.txt"},
        {"del\x7f c1\xc2\x9b x\xc2\xa0.txt", "del_ c1_ x\xc2\xa0.txt"},
        // Nor do the invisible direction controls that make "invoice\u202efdp.exe"
        // show as "invoiceexe.pdf".
        {"invoice\xe2\x80\xae"
         "fdp.exe",
         "invoice_fdp.exe"},
        {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad.txt", "_______.txt"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9.txt", "____.txt"},
        // A sender's name never makes a hidden file: a leading dot becomes "_".
        {".bash_profile", "_bash_profile"},
        {"home/user/.ssh\\.profile", "_profile"},
        {"C:.hidden.txt", "_hidden.txt"},
        {"...", "_.."},
        {"\x1b.x", "_.x"},
        // Their neighbours stay: zero-width space and joiner, U+202F, U+2065.
        {"a\xe2\x80\x8b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5.txt",
         "a\xe2\x80\x8b\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5.txt"},
    };
    for (const auto& [stored, base] : cases) EXPECT_EQ(decrypted_base_name(stored), base) << stored;
}

// The input's extension is dropped and the container decides the new one. Only the last extension
// goes, so "archive.tar.gz" keeps ".tar", and ".bashrc", which has no extension, stays whole
// behind the prefix.
TEST_F(NamingFolder, EncryptedFirstChoiceAndContainer) {
    EXPECT_EQ(choose_encrypted_output_path(dir_, "report.pdf", false), dir_ / "corvalen_report.cry");
    EXPECT_EQ(choose_encrypted_output_path(dir_, "report.pdf", true), dir_ / "corvalen_report.zip");
    EXPECT_EQ(choose_encrypted_output_path(dir_, "archive.tar.gz", false), dir_ / "corvalen_archive.tar.cry");
    EXPECT_EQ(choose_encrypted_output_path(dir_, ".bashrc", false), dir_ / "corvalen_.bashrc.cry");
    EXPECT_EQ(choose_encrypted_output_path(dir_, "file", false), dir_ / "corvalen_file.cry");
}

// Fills the names one step at a time, so that each choice is seen to move on only when the names
// before it exist.
TEST_F(NamingFolder, EncryptedNumberedThenTimeStamped) {
    touch("corvalen_report.cry");
    EXPECT_EQ(choose_encrypted_output_path(dir_, "report.pdf", false), dir_ / "corvalen_report-1.cry");
    // The zip name is its own family.
    EXPECT_EQ(choose_encrypted_output_path(dir_, "report.pdf", true), dir_ / "corvalen_report.zip");
    // Takes numbers 1 to 4 and leaves 5 free, which shows that 5 is still offered before the time
    // stamp is used.
    for (int n = 1; n <= 4; ++n) touch("corvalen_report-" + std::to_string(n) + ".cry");
    EXPECT_EQ(choose_encrypted_output_path(dir_, "report.pdf", false), dir_ / "corvalen_report-5.cry");
    touch("corvalen_report-5.cry");
    auto stamped = choose_encrypted_output_path(dir_, "report.pdf", false);
    EXPECT_EQ(stamped.parent_path(), dir_);
    // The stamp is the current time, so only its shape is checked: milliseconds since 1970 have 13
    // digits for any present-day clock.
    EXPECT_TRUE(std::regex_match(stamped.filename().string(), std::regex(R"(corvalen_report-\d{13}\.cry)"))) << stamped;
}

TEST_F(NamingFolder, DecryptedNumberedThenTimeStamped) {
    // The input file is never created; the choice needs only its parent folder.
    fs::path input = dir_ / "in.cry";
    struct Case {
        std::string stored;
        std::vector<std::string> existing;
        std::string expected;  // empty: time-stamped
    };
    const Case cases[] = {
        {"report.pdf", {}, "report.pdf"},
        {"report.pdf", {"report.pdf"}, "report-1.pdf"},
        {"notes", {"notes"}, "notes-1"},
        {"report.", {"report."}, "report-1."},
        // A leading dot becomes "_": the user's own dot-file is never a choice.
        {".bashrc", {".bashrc"}, "_bashrc"},
        {".bashrc", {"_bashrc"}, "_bashrc-1"},
        {"../../etc/passwd", {}, "passwd"},
        {"C:\\x\\y.txt", {}, "y.txt"},
        {"", {}, "file"},
        {"", {"file"}, "file-1"},
        {"a.txt", {"a.txt", "a-1.txt", "a-2.txt", "a-3.txt", "a-4.txt"}, "a-5.txt"},
        {"a.txt", {"a.txt", "a-1.txt", "a-2.txt", "a-3.txt", "a-4.txt", "a-5.txt"}, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder. Without this, "report.pdf" made for the second
        // case would still be there for later ones.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        for (const auto& e : c.existing) touch(e);
        auto chosen = choose_decrypted_output_path(input, c.stored);
        EXPECT_EQ(chosen.parent_path(), dir_) << c.stored;
        // The single case with an empty expectation stores "a.txt" and has all six plain names
        // taken, which is why the pattern can name the stem "a" directly.
        if (c.expected.empty()) {
            EXPECT_TRUE(std::regex_match(chosen.filename().string(), std::regex(R"(a-\d{13}\.txt)"))) << chosen;
        } else {
            EXPECT_EQ(chosen.filename(), c.expected) << c.stored;
        }
    }
}

// A bare input name has no parent folder, so the result is spelled "./x.txt", and plain "x.txt"
// would not compare equal. In the second call the stored folder "/tmp" is dropped, and the folder
// "sub" does not exist, so no name in it is taken.
TEST_F(NamingFolder, DecryptedGoesBesideTheInput) {
    EXPECT_EQ(choose_decrypted_output_path("in.cry", "x.txt"), fs::path(".") / "x.txt");
    EXPECT_EQ(choose_decrypted_output_path(dir_ / "sub" / "in.zip", "/tmp/x.txt"), dir_ / "sub" / "x.txt");
}

TEST_F(NamingFolder, UnreadableMetadataCountsAsFree) {
    // A dangling link cannot be followed, so its name counts as free here;
    // the commands' exclusive creation still refuses to write through it.
    fs::create_symlink(dir_ / "nowhere", dir_ / "corvalen_x.cry");
    EXPECT_EQ(choose_encrypted_output_path(dir_, "x.bin", false), dir_ / "corvalen_x.cry");
}

// Appends whole copies of the piece while they fit, so no multi-byte character is cut. A
// three-byte piece and a limit of 304 give 101 copies, 303 bytes. The piece must not be empty, or
// the loop would not end.
std::string repeat(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() + piece.size() <= bytes) out += piece;
    return out;
}

// Every candidate, numbered and time-stamped ones included, can be created in
// the folder: a stored name from a system with longer names, or a long input
// name behind the prefix, is shortened at a character boundary.
TEST_F(NamingFolder, LongNamesAreShortenedToFit) {
    struct Case {
        const char* what;
        std::string name;
        bool encrypt;
        std::string extension;  // of every candidate; empty for none
    };
    // The lengths count bytes, not characters. The 250-byte input would fit by itself, but the
    // nine bytes of "corvalen_", 246 of stem and four of ".cry" make 259, over the limit of 255.
    const Case cases[] = {
        {"stored 304 bytes with extension", repeat("\xc3\xa9", 300) + ".pdf", false, "pdf"},
        {"stored 304 bytes without extension", repeat("\xe2\x82\xac", 304), false, ""},
        {"stored 400 bytes, four-byte characters", repeat("\xf0\x9f\x94\x91", 396) + ".txt", false, "txt"},
        {"stored 256 bytes, one too many", repeat("x", 252) + ".txt", false, "txt"},
        {"input of 250 bytes behind the prefix", repeat("\xe2\x82\xac", 246) + ".pdf", true, "cry"},
        {"input of 400 bytes", repeat("a\xc3\xa9", 396) + ".pdf", true, "cry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto names = c.encrypt ? encrypted_output_candidates(dir_, c.name, false, naming_time_stamp())
                               : decrypted_output_candidates(dir_ / "in.cry", c.name, naming_time_stamp());
        for (const auto& path : names) {
            const std::string name = path.filename().string();
            // 255 bytes is the usual limit for one name on Linux file systems, and size() counts
            // bytes as they do.
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_EQ(path.parent_path(), dir_);
            if (!c.extension.empty()) {
                EXPECT_TRUE(name.ends_with("." + c.extension)) << name;
            } else {
                // These inputs contain no dot, so a dot in the result could only come from an
                // extension that was made up.
                EXPECT_EQ(name.find('.'), std::string::npos) << name;
            }
            EXPECT_EQ(name.starts_with("corvalen_"), c.encrypt) << name;
            // Creating the file puts the name to the file system itself, which would refuse one
            // that is too long; the check after it then has to find the file.
            std::ofstream(path) << "x";
            EXPECT_TRUE(output_name_taken(path)) << name;
        }
        // The counter and extension must outlast the shortening, so the cut has to fall in the
        // stem. If the finished name were cut at its end instead, "-1.pdf" would be lost and the
        // numbered names could become equal.
        const std::string numbered = "-1" + (c.extension.empty() ? "" : "." + c.extension);
        EXPECT_TRUE(names[1].filename().string().ends_with(numbered)) << names[1];
        fs::remove_all(dir_);
        fs::create_directory(dir_);
    }
}

// The clock is read before the call, so the stamp cannot be smaller unless the clock is set back.
// A stamp in seconds would fail the lower bound and one in microseconds the upper.
TEST(NamingTimeStamp, MillisecondsSinceTheEpoch) {
    auto before = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    auto stamp = naming_time_stamp();
    EXPECT_GE(stamp, before);
    EXPECT_LT(stamp, before + 60'000);
    // A stamp of zero is written out as "-0" and not treated as absent.
    auto names = encrypted_output_candidates("d", "a.b", false, 0);
    ASSERT_GT(names.size(), kStampedIndex);
    EXPECT_EQ(names[kStampedIndex], fs::path("d") / "corvalen_a-0.cry");
}

// After the time-stamped name come further names with a counter after the
// time stamp, so calls in the same millisecond each find one of their own.
TEST(NameSequence, CounterAfterTheTimeStamp) {
    struct Case {
        bool encrypt;
        const char* name;
        std::vector<std::string> expected;  // from the first choice on, then the last one
    };
    const Case cases[] = {
        {true,
         "report.pdf",
         {"corvalen_report.cry", "corvalen_report-1.cry", "corvalen_report-2.cry", "corvalen_report-3.cry",
          "corvalen_report-4.cry", "corvalen_report-5.cry", "corvalen_report-1700000000123.cry",
          "corvalen_report-1700000000123-1.cry", "corvalen_report-1700000000123-2.cry",
          "corvalen_report-1700000000123-100.cry"}},
        {false,
         "a.tar.gz",
         {"a.tar.gz", "a.tar-1.gz", "a.tar-2.gz", "a.tar-3.gz", "a.tar-4.gz", "a.tar-5.gz", "a.tar-1700000000123.gz",
          "a.tar-1700000000123-1.gz", "a.tar-1700000000123-2.gz", "a.tar-1700000000123-100.gz"}},
        {false,
         "notes",
         {"notes", "notes-1", "notes-2", "notes-3", "notes-4", "notes-5", "notes-1700000000123",
          "notes-1700000000123-1", "notes-1700000000123-2", "notes-1700000000123-100"}},
        {false,
         "report.",
         {"report.", "report-1.", "report-2.", "report-3.", "report-4.", "report-5.", "report-1700000000123.",
          "report-1700000000123-1.", "report-1700000000123-2.", "report-1700000000123-100."}},
    };
    // A fixed stamp makes the names predictable, so they can be compared in full.
    constexpr std::uint64_t stamp = 1700000000123;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto names = c.encrypt ? encrypted_output_candidates("d", c.name, false, stamp)
                               : decrypted_output_candidates(fs::path("d") / "in.cry", c.name, stamp);
        // One first choice, five numbered names, one stamped name and 100 with a counter behind
        // the stamp: 1 + 5 + 1 + 100 = 107.
        ASSERT_EQ(names.size(), 107u);
        // Stops before the last expected entry, which belongs to the end of the list: entries 0 to
        // 8 are compared by position, and "-100" is compared with names.back(), index 106.
        for (std::size_t i = 0; i + 1 < c.expected.size(); ++i) EXPECT_EQ(names[i], fs::path("d") / c.expected[i]) << i;
        EXPECT_EQ(names.back(), fs::path("d") / c.expected.back());
        // Sorts a copy, because adjacent_find sees equal names only when they are neighbours.
        std::vector<fs::path> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "every name differs";
    }
}

}  // namespace
