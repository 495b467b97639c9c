/*
 * Fills a fresh directory with one entry of each kind, runs the sweep over it and compares the
 * names that remain. A file goes only if its name passes the filter, it is a regular file of this
 * user and no writer holds it; an empty one must also be old. The first test sweeps twice, before
 * and after the writer lets go, so its steps depend on their order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "util/stale_temporaries.hpp"
#include "util/unique_fd.hpp"

namespace fs = std::filesystem;

namespace {

bool ours(std::string_view name) { return name.starts_with("tmp-"); }

class StaleTemporariesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() writes the final name over the X's, so the template must be a writable string
        // and is copied to dir_ only afterwards.
        std::string tmpl = (fs::temp_directory_path() / "stale-temporaries-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path file(const std::string& name, const std::string& content) {
        // The stream is a temporary that closes at the end of this statement, so no descriptor
        // stays open on the file.
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }
    std::set<std::string> names() const {
        // A set, because directory iteration has no fixed order.
        std::set<std::string> found;
        for (const auto& e : fs::directory_iterator(dir_)) found.insert(e.path().filename().string());
        return found;
    }

    fs::path dir_;
};

TEST_F(StaleTemporariesTest, RemovesOnlyWhatNoLiveWriterHolds) {
    file("tmp-stale", "left by a killed run");
    file("tmp-young-empty", "");
    auto old_empty = file("tmp-old-empty", "");
    // Access and modification time, both far in the past; age is all that sets this empty file
    // apart from the young one, which stays.
    const struct timeval long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes(old_empty.c_str(), long_ago), 0);
    file("keep-not-ours", "x");
    fs::create_directory(dir_ / "tmp-folder");
    fs::create_symlink(dir_ / "keep-not-ours", dir_ / "tmp-link");
    // A writer that lives: its lock is taken as a writer takes it.
    tavrin::UniqueFd live(::open(file("tmp-live", "being written").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(live.ok());
    // Has to come before the sweep: without the hold, this file would look just like tmp-stale.
    tavrin::hold_temporary(live.get());

    tavrin::remove_stale_temporaries(dir_, ours);
    EXPECT_EQ(names(),
              (std::set<std::string>{"keep-not-ours", "tmp-folder", "tmp-link", "tmp-live", "tmp-young-empty"}));

    // Once its writer is gone, the live one is a leftover too.
    live.reset();
    tavrin::remove_stale_temporaries(dir_, ours);
    EXPECT_EQ(names(), (std::set<std::string>{"keep-not-ours", "tmp-folder", "tmp-link", "tmp-young-empty"}));
}

TEST_F(StaleTemporariesTest, LeavesAnotherUsersFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    auto theirs = file("tmp-theirs", "someone else's");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    // Name and content would make this a leftover like tmp-stale; only the owner differs.
    tavrin::remove_stale_temporaries(dir_, ours);
    EXPECT_TRUE(fs::exists(theirs));
}

}  // namespace
