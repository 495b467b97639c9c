#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "util/atomic_file.hpp"

namespace fs = std::filesystem;
using tavrin::AtomicFile;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "atomic-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    fs::path dir_;
};

TEST_F(AtomicFileTest, AppearsOnlyWhenCommitted) {
    fs::path target = dir_ / "out.bin";
    std::ofstream(target) << "old";
    {
        auto f = AtomicFile::create(target);
        ASSERT_TRUE(f);
        ASSERT_FALSE(f->write("new and longer"));
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(entries(), 2u);  // the old file and the hidden partial one
    }
    // Dropped without commit: the partial file is gone, the old one untouched.
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1u);

    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->write("0123456789"));
    ASSERT_FALSE(f->write_at(2, std::span(reinterpret_cast<const std::uint8_t*>("ab"), 2)));
    EXPECT_EQ(f->commit(false), std::errc::file_exists);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1u);

    auto g = AtomicFile::create(target);
    ASSERT_TRUE(g);
    ASSERT_FALSE(g->write("fresh"));
    ASSERT_FALSE(g->commit(true));
    EXPECT_EQ(read(target), "fresh");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, TakenNameKeepsTheTemporaryForAnotherTry) {
    std::ofstream(dir_ / "a") << "old";
    auto f = AtomicFile::create_in(dir_);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->write("new"));
    EXPECT_EQ(f->commit_to(dir_ / "a", false), std::errc::file_exists);
    EXPECT_TRUE(fs::exists(f->temp_path()));
    ASSERT_FALSE(f->commit_to(dir_ / "b", false));
    EXPECT_EQ(read(dir_ / "a"), "old");
    EXPECT_EQ(read(dir_ / "b"), "new");
    EXPECT_EQ(entries(), 2u);
    EXPECT_EQ(f->commit_to(dir_ / "c", true), std::errc::bad_file_descriptor);
}

TEST_F(AtomicFileTest, ModeFollowsTheUmask) {
    mode_t old = umask(027);
    auto f = AtomicFile::create(dir_ / "new.bin");
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->commit(false));
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(AtomicFile::create(dir_ / "missing" / "x"));
}

}  // namespace
