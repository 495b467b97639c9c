#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "text_from_child.hpp"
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

// Reads through path_of_open_file() from `base`, after the checked name was
// given to another file; empty when every one read the checked file.
std::string reopen_failures(const fs::path& base) {
    std::string failures;
    const fs::path name = base / "doc.cry";
    std::ofstream(name) << "checked";
    auto checked = tavrin::open_regular_file(name);
    if (!checked) return "open failed: " + checked.error().message();
    const fs::path again = tavrin::path_of_open_file(*checked);
    std::ofstream(base / "other") << "swapped";
    fs::rename(base / "other", name);

    using Opener = std::expected<tavrin::UniqueFd, std::error_code> (*)(const fs::path&);
    const struct {
        const char* what;
        Opener open;
    } openers[] = {{"open_for_reading", tavrin::open_for_reading}, {"open_regular_file", tavrin::open_regular_file}};
    for (const auto& o : openers) {
        // Twice: the second starts at the start, where the first left off at the end.
        for (int round = 0; round < 2; ++round) {
            auto fd = o.open(again);
            if (!fd) {
                failures += std::string(o.what) + ": " + fd.error().message() + "; ";
                continue;
            }
            std::string got(32, '\0');
            const ssize_t n = ::read(fd->get(), got.data(), got.size());
            got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            if (got != "checked") failures += std::string(o.what) + " read \"" + got + "\"; ";
        }
    }

    // Names of no open descriptor are missing files.
    tavrin::UniqueFd closed(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    const fs::path gone = tavrin::path_of_open_file(closed);
    closed.reset();
    for (const fs::path& path : {gone, fs::path("/proc/self/fd/3x"), fs::path("/proc/self/fd/-1")}) {
        for (const auto& o : openers) {
            auto fd = o.open(path);
            if (fd || fd.error() != std::errc::no_such_file_or_directory)
                failures += std::string(o.what) + " of " + path.string() + ": " +
                            (fd ? std::string("opened") : fd.error().message()) + "; ";
        }
    }
    return failures;
}

// The checked file is what is read again, never what its name leads to by
// then: through /proc, and by the descriptor itself where /proc is missing.
TEST_F(RegularFileTest, ReadsTheCheckedFileAgainWithAndWithoutProc) {
    EXPECT_EQ(reopen_failures(base_), "") << "with /proc";

    const fs::path inside = base_ / "without-proc";
    fs::create_directory(inside);
    const std::string got = tavrin::test::text_from_child([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0) return "skip";
        // Private first, so that unmounting /proc here never reaches anyone else's view.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "could not make the mounts private";
        if (::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self", F_OK) == 0) return "could not unmount /proc";
        return reopen_failures(inside);
    });
    if (got == "skip") GTEST_SKIP() << "a mount namespace of its own needs root";
    EXPECT_EQ(got, "") << "without /proc";
}

}  // namespace
