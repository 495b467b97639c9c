/*
 * Checks that an output file shows up in its folder only once complete, that taking the first free
 * name never replaces a file, and that paths with invalid UTF-8 become readable text. The file
 * tests share a fixture with a new folder for each test; they create an output file there, mostly
 * write to it, then commit or drop it and compare the folder's names and contents. write and
 * commit_replace return an error code, so a false value means success, while commit_first_free
 * returns the chosen path or an error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/commands/output_file.hpp"
#include "gui/commands/output_naming.hpp"
#include "gui/commands/path_text.hpp"

using namespace corvalen::gui;
namespace fs = std::filesystem;

namespace {

class OutputFolder : public testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "outfile_XXXXXX").string();
        // mkdtemp writes the real name over the six X characters in the string's own buffer, so
        // tmpl names the new folder afterwards.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void put(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
    // Sorted because directory iteration has no set order, so that a test can compare the whole
    // listing. Links are listed under their own name, even when their target is absent.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

TEST_F(OutputFolder, AppearsOnlyWhenComplete) {
    auto out = OutputFile::create_in(dir_);
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->write("half"));
    EXPECT_EQ(names().size(), 0u);  // the temporary file has no name
    ASSERT_FALSE(out->commit_replace(dir_ / "done.txt"));
    EXPECT_EQ(names(), std::vector<std::string>{"done.txt"});
    EXPECT_EQ(read(dir_ / "done.txt"), "half");
}

TEST_F(OutputFolder, DroppedWithoutCommitLeavesNothing) {
    put("keep.txt", "old");
    {
        auto out = OutputFile::create_in(dir_);
        ASSERT_TRUE(out.has_value());
        ASSERT_FALSE(out->write("new"));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"keep.txt"});
    auto out = OutputFile::create_in(dir_);
    ASSERT_TRUE(out.has_value());
    // The folder "missing" does not exist, so the commit fails and returns an error, which tests
    // as true. Neither a temporary file nor a partial one may be left behind.
    EXPECT_TRUE(out->commit_replace(dir_ / "missing" / "x"));
    EXPECT_EQ(names(), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read(dir_ / "keep.txt"), "old");
}

TEST_F(OutputFolder, FirstFreeNeverReplaces) {
    put("a", "A");
    put("b", "B");
    // A link to nothing: the path does not exist when followed, yet the name is taken. Writing
    // through it would create "target", which is checked below.
    fs::create_symlink(dir_ / "target", dir_ / "link");
    const std::vector<fs::path> candidates = {dir_ / "a", dir_ / "link", dir_ / "b", dir_ / "c"};
    auto out = OutputFile::create_in(dir_);
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->write("C"));
    // The names a, link and b are tried and found taken in turn, so the fourth candidate, c, is
    // used.
    auto chosen = out->commit_first_free(candidates);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, dir_ / "c");
    EXPECT_EQ(read(dir_ / "a"), "A");
    EXPECT_EQ(read(dir_ / "b"), "B");
    EXPECT_FALSE(fs::exists(dir_ / "target"));

    // Every candidate taken: nothing is replaced.
    auto again = OutputFile::create_in(dir_);
    ASSERT_TRUE(again.has_value());
    auto none = again->commit_first_free({dir_ / "a", dir_ / "b"});
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), std::errc::file_exists);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c", "link"}));
}

// Calls at once that find the first six names taken all reach the
// time-stamped name in the same millisecond: each still gets a name of its own.
TEST_F(OutputFolder, CallsAtOnceEachGetTheirOwnName) {
    struct Case {
        const char* what;
        bool encrypt;
        const char* name;
    };
    const Case cases[] = {
        {"encrypted", true, "report.pdf"},
        {"decrypted", false, "report.pdf"},
        {"decrypted without extension", false, "notes"},
    };
    constexpr std::uint64_t stamp = 1700000000123;
    constexpr std::size_t calls = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder, so that the files of the case before cannot take
        // its names.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        // The list is made once with a fixed stamp, so all eight calls compete for the same names
        // in the same order.
        const auto candidates = c.encrypt ? encrypted_output_candidates(dir_, c.name, false, stamp)
                                          : decrypted_output_candidates(dir_ / "in.cry", c.name, stamp);
        for (std::size_t i = 0; i < 6; ++i) std::ofstream(candidates[i]) << "taken";
        // One slot per thread, sized before they start: each writes only its own element and the
        // vector never reallocates, so no lock is needed.
        std::vector<std::expected<fs::path, std::error_code>> chosen(calls);
        {
            // The threads join when this vector goes out of scope, so every slot is filled before
            // the checks below read it.
            std::vector<std::jthread> running;
            for (std::size_t i = 0; i < calls; ++i) {
                running.emplace_back([&, i] {
                    auto out = OutputFile::create_in(dir_);
                    if (!out) {
                        chosen[i] = std::unexpected(out.error());
                        return;
                    }
                    if (auto ec = out->write(std::to_string(i))) {
                        chosen[i] = std::unexpected(ec);
                        return;
                    }
                    chosen[i] = out->commit_first_free(candidates);
                });
            }
        }
        std::set<fs::path> distinct;
        for (std::size_t i = 0; i < calls; ++i) {
            ASSERT_TRUE(chosen[i].has_value()) << chosen[i].error().message();
            // Each file must hold its own call's number. If one call had replaced another's file,
            // two slots would name the same path and one of them would read the wrong number.
            EXPECT_EQ(read(*chosen[i]), std::to_string(i));
            distinct.insert(*chosen[i]);
        }
        EXPECT_EQ(distinct.size(), calls);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(read(candidates[i]), "taken");
    }
}

TEST_F(OutputFolder, ModeOfAPlainCreate) {
    auto out = OutputFile::create_in(dir_);
    ASSERT_TRUE(out.has_value());
    ASSERT_FALSE(out->commit_replace(dir_ / "x"));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "x").c_str(), &st), 0);
    // The mask can be read only by setting a new one, so it is set and then put back at once. With
    // a mask of 022 the expected mode is 0666 & ~022 = 0644.
    mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
    // The bytes ef bf bd are U+FFFD, the replacement character. A cut sequence that was valid so
    // far is replaced as a whole, so e2 82 before x gives one. A byte that cannot follow the one
    // before it starts anew: a0 may not follow ed, so ed a0 80 gives three.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/a/b.txt", "/home/a/b.txt"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xf0\x9f\x94\x92.cry", "\xf0\x9f\x94\x92.cry"},
        {"a\xffz", "a\xef\xbf\xbdz"},
        {"\xc3", "\xef\xbf\xbd"},
        {"\xe2\x82x", "\xef\xbf\xbdx"},                                            // a cut sequence is one replacement
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // surrogate
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out) << in;
}

// A name for a message keeps its UTF-8 and shows each other byte, so the
// user can tell which file it was.
TEST(PathText, NamesThatAreNotUtf8AreShownWithEscapes) {
    // Each byte outside valid UTF-8 becomes a backslash, an x and two upper-case hex digits.
    // Unlike with replacement characters, a cut sequence keeps all its bytes: e2 82 gives two
    // escapes. Valid characters before a bad byte stay as they are.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/a/caf\xc3\xa9.cry", "/home/a/caf\xc3\xa9.cry"},
        {"/old/caf\xe9.cry", "/old/caf\\xE9.cry"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xe2\x82x", "\\xE2\\x82x"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"\xf0\x9f\x94\x92\xc3", "\xf0\x9f\x94\x92\\xC3"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escaped_utf8(in), out) << out;
}

// What a dialog or a drop hands the page: only UTF-8 paths, with the others'
// shown names beside them; without any refused, the answer is as before.
TEST(PathText, PagePathsRefuseNamesThatAreNotUtf8) {
    // Both lists keep the order of the input, and the refused names are already in their escaped
    // form, fit to be shown.
    const PagePaths split = page_paths({"/a/ok.cry", "/a/caf\xe9.cry", "/a/\xc3\xa9t\xc3\xa9.zip", "/a/\xff"});
    EXPECT_EQ(split.usable, (std::vector<std::string>{"/a/ok.cry", "/a/\xc3\xa9t\xc3\xa9.zip"}));
    EXPECT_EQ(split.refused, (std::vector<std::string>{"/a/caf\\xE9.cry", "/a/\\xFF"}));
    // The shape depends on the refused list: when it is empty the value is passed on bare,
    // otherwise it is wrapped in an object, where null paths stay null. The doubled backslashes in
    // the expected text are JSON's escape for a single one.
    EXPECT_EQ(page_paths_reply("/a/ok.cry", {}), nlohmann::json("/a/ok.cry"));
    EXPECT_EQ(page_paths_reply(nullptr, {"/a/caf\\xE9.cry"}).dump(), R"({"paths":null,"refused":["/a/caf\\xE9.cry"]})");
    EXPECT_EQ(page_paths_reply(nlohmann::json::array({"/a/ok.cry"}), {"/a/\\xFF"}).dump(),
              R"({"paths":["/a/ok.cry"],"refused":["/a/\\xFF"]})");
}

}  // namespace
