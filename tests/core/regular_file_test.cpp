#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "util/regular_file.hpp"

namespace fs = std::filesystem;

namespace {

class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "regular-file-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
    }
    void TearDown() override { fs::remove_all(base_); }
    fs::path base_;
};

// Everything that is not a regular file is refused at once; nothing blocks,
// which a FIFO without a writer would do with a plain open.
TEST_F(RegularFileTest, RefusesAllButRegularFilesWithoutWaiting) {
    std::ofstream(base_ / "plain.txt") << "text";
    fs::create_directory(base_ / "folder");
    ASSERT_EQ(::mkfifo((base_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(base_ / "fifo", base_ / "link-to-fifo");
    fs::create_symlink(base_ / "plain.txt", base_ / "link-to-plain");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (base_ / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        fs::path path;
        std::error_code want;  // empty: opens
    };
    const Case cases[] = {
        {base_ / "plain.txt", {}},
        {base_ / "link-to-plain", {}},
        {base_ / "folder", std::make_error_code(std::errc::is_a_directory)},
        {base_ / "fifo", std::make_error_code(std::errc::invalid_argument)},
        {base_ / "link-to-fifo", std::make_error_code(std::errc::invalid_argument)},
        {base_ / "sock", std::make_error_code(std::errc::invalid_argument)},
        {"/dev/null", std::make_error_code(std::errc::invalid_argument)},
        {base_ / "missing", std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto fd = tavrin::open_regular_file(c.path);
        if (!c.want) {
            ASSERT_TRUE(fd.has_value()) << fd.error().message();
            // The descriptor reads in blocking mode and is not inherited.
            const int flags = ::fcntl(fd->get(), F_GETFL);
            EXPECT_EQ(flags & O_NONBLOCK, 0);
            EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
            char buf[8] = {};
            EXPECT_EQ(::read(fd->get(), buf, sizeof buf), 4);
            EXPECT_STREQ(buf, "text");
        } else {
            ASSERT_FALSE(fd.has_value());
            EXPECT_EQ(fd.error(), c.want);
        }
    }
    ::close(sock);
}

}  // namespace
