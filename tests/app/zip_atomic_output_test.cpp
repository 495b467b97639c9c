/*
 * Drives tavrin::AtomicFile in a real temporary folder and checks what is visible there: a target
 * keeps its old bytes until a commit, and no stray entries stay behind. The fixture gives each
 * test its own folder; the tests make an output, write, commit, then look at bytes, mode, owner or
 * entry count. Those that loop over kKinds hold the nameless and the named temporary to the same
 * results, apart from the one entry the named one shows. Writes and commits return an error that
 * is false on success, so ASSERT_FALSE means the call worked. Death by signal and loss of root
 * happen in forked children, which leaves the test process as it was.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/atomic_file.hpp"
#include "util/no_core_dumps.hpp"
#include "util/signal_cleanup.hpp"

namespace fs = std::filesystem;
using tavrin::AtomicFile;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so it needs a string it may change, and
        // dir_ is set only after it has succeeded.
        std::string tmpl = (fs::temp_directory_path() / "atomic-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    // Counts the direct entries of dir_, whatever their type; what lies inside subfolders is not
    // counted, nor are "." and "..".
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
    fs::path dir_;
};

// Both kinds of temporary file: the nameless one the file system gives where
// it can, and the named one used where it cannot.
struct Kind {
    const char* name;
    // Takes a folder and no target name: the name is first given to commit_to, so one temporary
    // can be tried under several names.
    std::expected<AtomicFile, std::error_code> (*make)(const fs::path& folder);
    std::size_t visible;  // directory entries the temporary file adds
};
const Kind kKinds[] = {{"nameless", AtomicFile::create_in, 0}, {"named", AtomicFile::create_named_in, 1}};

TEST_F(AtomicFileTest, AppearsOnlyWhenCommitted) {
    fs::path target = dir_ / "out.bin";
    std::ofstream(target) << "old";
    {
        auto f = AtomicFile::create(target);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->temp_path().empty()) << "this file system has O_TMPFILE";
        ASSERT_FALSE(f->write("new and longer"));
        EXPECT_EQ(read(target), "old");
        EXPECT_EQ(entries(), 1u);  // the partial file has no name
    }
    // Dropped without commit: the partial file is gone, the old one untouched.
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1u);

    auto f = AtomicFile::create(target);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->write("0123456789"));
    ASSERT_FALSE(f->write_at(2, std::span(reinterpret_cast<const std::uint8_t*>("ab"), 2)));
    // Without leave to replace, a taken name is an error and the target stays as it was.
    EXPECT_EQ(f->commit(false), std::errc::file_exists);
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1u);

    // f is still alive with its refused output, so this also shows that two outputs for one target
    // can be open together.
    auto g = AtomicFile::create(target);
    ASSERT_TRUE(g);
    ASSERT_FALSE(g->write("fresh"));
    ASSERT_FALSE(g->commit(true));
    EXPECT_EQ(read(target), "fresh");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFileTest, TakenNameKeepsTheTemporaryForAnotherTry) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        // Clears the "a" and "b" left by the kind before, so each round counts from one entry.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        std::ofstream(dir_ / "a") << "old";
        auto f = kind.make(dir_);
        ASSERT_TRUE(f);
        // "a" is one entry and the temporary adds its own: 1 + 0 for nameless, 1 + 1 for named.
        EXPECT_EQ(entries(), 1 + kind.visible);
        ASSERT_FALSE(f->write("new"));
        EXPECT_EQ(f->commit_to(dir_ / "a", false), std::errc::file_exists);
        EXPECT_EQ(entries(), 1 + kind.visible);
        // The same temporary, with its bytes, takes a free name after the refusal. For both kinds
        // the folder then holds just "a" and "b", as the named temporary's own entry is gone.
        ASSERT_FALSE(f->commit_to(dir_ / "b", false));
        EXPECT_EQ(read(dir_ / "a"), "old");
        EXPECT_EQ(read(dir_ / "b"), "new");
        EXPECT_EQ(entries(), 2u);
        // A successful commit uses the object up: even a free name with replacing allowed is then
        // refused.
        EXPECT_EQ(f->commit_to(dir_ / "c", true), std::errc::bad_file_descriptor);
        // Replacing commits leave no staged name behind either.
        auto g = kind.make(dir_);
        ASSERT_TRUE(g);
        ASSERT_FALSE(g->write("newer"));
        ASSERT_FALSE(g->commit_to(dir_ / "a", true));
        EXPECT_EQ(read(dir_ / "a"), "newer");
        EXPECT_EQ(entries(), 2u);
    }
}

// Only regular files are replaced: links (dangling or not), folders, pipes,
// sockets and devices are refused before anything is created, and again at
// the commit of an output whose target was named only then.
TEST_F(AtomicFileTest, OnlyRegularFilesAreReplaced) {
    std::ofstream(dir_ / "regular") << "old";
    fs::create_symlink(dir_ / "regular", dir_ / "link");
    fs::create_symlink("/proc/self/fd/1", dir_ / "stdout-link");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, so the path copied in below ends with a zero byte; the strict size check keeps room
    // for it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock_path = (dir_ / "sock").string();
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::vector<std::string> special = {"link", "stdout-link", "dangling", "folder", "fifo", "sock"};
    // A device node of our own (as root), never the system's.
    if (::geteuid() == 0 && ::mknod((dir_ / "null-device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        special.push_back("null-device");
    // Lists names with their types. symlink_status reports a link as a link and does not follow
    // it, so a link turned into a file would show; sorting is needed because folder order is not
    // fixed.
    auto snapshot = [&] {
        std::vector<std::pair<std::string, fs::file_type>> seen;
        for (const auto& e : fs::directory_iterator(dir_))
            seen.emplace_back(e.path().filename(), e.symlink_status().type());
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    // Taken once and compared after each name, so the trace tells which target changed the folder.
    const auto before = snapshot();
    for (const std::string& name : special) {
        SCOPED_TRACE(name);
        const fs::path target = dir_ / name;
        EXPECT_EQ(tavrin::check_replaceable(target), tavrin::OutputError::not_regular_file);
        auto f = AtomicFile::create(target);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error(), tavrin::OutputError::not_regular_file);
        EXPECT_EQ(f.error().message(), "Not a regular file: a link, folder, device, pipe or socket is never replaced");
        for (const Kind& kind : kKinds) {
            auto g = kind.make(dir_);
            ASSERT_TRUE(g);
            ASSERT_FALSE(g->write("plaintext"));
            // Replacing is allowed here, so the refusal comes from the target's type and not from
            // its name being taken. g ends with the loop body, which takes a named temporary away
            // before the folder is compared.
            EXPECT_EQ(g->commit_to(target, true), tavrin::OutputError::not_regular_file);
        }
        EXPECT_EQ(snapshot(), before);
    }
    // "link" points at this file, so its old text shows that nothing was written through the link.
    EXPECT_EQ(read(dir_ / "regular"), "old");
    // No error for a regular file, nor for a name that does not exist yet: both may be written.
    EXPECT_FALSE(tavrin::check_replaceable(dir_ / "regular"));
    EXPECT_FALSE(tavrin::check_replaceable(dir_ / "absent"));
    ::close(sock);
}

// A real child process, stopped by a real signal while its output is half
// written: nothing may be left beside the output. The nameless temporary
// file goes with the process whatever ends it; the named one is removed on
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (SIGKILL cannot be caught).
TEST_F(AtomicFileTest, KilledWritersLeaveNothingBehind) {
    for (const Kind& kind : kKinds) {
        for (int sig : {SIGKILL, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
            // No handler runs on SIGKILL, so a named temporary would stay.
            if (kind.visible && sig == SIGKILL) continue;
            SCOPED_TRACE(std::string(kind.name) + " " + strsignal(sig));
            fs::remove_all(dir_);
            fs::create_directory(dir_);
            // The child sends one byte once its data is written; without that wait the signal
            // could come before there is a temporary file to clean up.
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // As the program starts.
                tavrin::handle_stop_signals();
                (void)tavrin::forbid_core_dumps();
                auto f = kind.make(dir_);
                // One MiB is written before the child reports. If making or writing fails, it ends
                // without sending a byte, its end of the pipe closes, and the parent's read
                // returns 0 and fails the test instead of hanging.
                if (!f || f->write(std::string(1 << 20, 'p'))) ::_exit(3);
                ::write(ready[1], "x", 1);
                // Leaves a signal as the only way out. The child never returns into the test
                // runner or destroys f, so the cleanup seen is not the destructor's.
                for (;;) ::pause();
            }
            ::close(ready[1]);
            char c = 0;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
            ::close(ready[0]);
            // Checked before the signal, to prove that the named file was there to be removed.
            EXPECT_EQ(entries(), kind.visible);
            ASSERT_EQ(::kill(pid, sig), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // The process must die of the signal itself; a handler that cleaned up and then exited
            // with a code would fail here.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
            EXPECT_EQ(entries(), 0u);
        }
    }
}

TEST_F(AtomicFileTest, ModeFollowsTheUmask) {
    // The umask belongs to the whole process, so it is held over both create and commit and then
    // put back. 0666 without the bits of 027 gives the 0640 expected below.
    mode_t old = umask(027);
    auto f = AtomicFile::create(dir_ / "new.bin");
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->commit(false));
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A missing parent folder is an error; it is not created.
    EXPECT_FALSE(AtomicFile::create(dir_ / "missing" / "x"));
}

TEST_F(AtomicFileTest, ReplacedFileHandsOnItsModeAndGroup) {
    // Set-ID bits go as a write in place would drop them; the rest stays.
    const struct {
        // For example 06755 loses both set-ID bits and becomes 0755, while 01755 keeps its sticky
        // bit.
        mode_t before, after;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0755, 0755},   {0444, 0444},
                 {0000, 0000}, {0666, 0666}, {01755, 01755}, {06755, 0755}};
    // With 022 in force, a mode wrongly cut by the umask would show: 0666 would come out as 0644.
    const mode_t old = umask(022);
    for (const auto& c : cases) {
        for (const auto& kind : kKinds) {
            // The mode is printed in decimal, so 0640 appears as 416 in a failure.
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(c.before));
            fs::path target = dir_ / "kept.bin";
            std::ofstream(target) << "old";
            ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
            struct stat before {};
            ASSERT_EQ(::stat(target.c_str(), &before), 0);
            auto f = kind.make(dir_);
            ASSERT_TRUE(f);
            ASSERT_FALSE(f->write("new"));
            ASSERT_FALSE(f->commit_to(target, true));
            struct stat st {};
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.after);
            EXPECT_EQ(st.st_uid, before.st_uid);
            EXPECT_EQ(st.st_gid, before.st_gid);
            // The old file still exists while the new one is made, so the two cannot share an
            // inode number.
            EXPECT_NE(st.st_ino, before.st_ino) << "replaced whole, never written in place";
            ::chmod(target.c_str(), 0600);
            // The owner's access was opened just above, as a mode like 0000 would keep a user
            // other than root from reading the file.
            EXPECT_EQ(read(target), "new");
            fs::remove(target);
        }
    }
    // Owner and group where the process may give them: root gives any,
    // others a group they are in.
    uid_t owner = static_cast<uid_t>(-1);
    // To chown, -1 means leave unchanged; if both stay -1 there is nothing to try and the block
    // below is skipped.
    gid_t group = static_cast<gid_t>(-1);
    if (::geteuid() == 0) {
        owner = 12345;
        group = 23456;
    } else {
        gid_t groups[64];
        // Returns -1 on failure, also when there are more than 64 groups; the loop then does not
        // run and group stays -1.
        int n = ::getgroups(64, groups);
        for (int i = 0; i < n; ++i)
            if (groups[i] != ::getegid()) group = groups[i];
    }
    if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
        fs::path target = dir_ / "owned.bin";
        std::ofstream(target) << "old";
        ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        auto f = AtomicFile::create(target);
        ASSERT_TRUE(f);
        ASSERT_FALSE(f->commit(true));
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, before.st_uid);
        EXPECT_EQ(st.st_gid, before.st_gid);
    }
    // A new name still follows the umask, even after a replacement.
    auto f = AtomicFile::create(dir_ / "fresh.bin");
    ASSERT_TRUE(f);
    // Replacing is allowed but there is nothing to replace, so the mode comes from the umask,
    // still 022: 0666 becomes 0644.
    ASSERT_FALSE(f->commit(true));
    umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "fresh.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(AtomicFileTest, ReplacedFileOfAForeignGroupLosesTheGroupBits) {
    // A user who may not give the file its group back must not hand the
    // group's bits to a group of its own.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // mkdtemp made the folder for its owner alone; the execute bit lets the other user pass
    // through to "shared".
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
    const fs::path shared = dir_ / "shared";
    fs::create_directory(shared);
    // Set by chmod because the umask cuts the mode of a new folder. The other user must be able to
    // create and rename entries here.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const fs::path target = shared / "report.txt";
    std::ofstream(target) << "old";
    const uid_t nobody = 65534;
    // The user owns the file but is not in group 0, so it may replace the file yet cannot give the
    // new one that group.
    ASSERT_EQ(::chown(target.c_str(), nobody, 0), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Exit code 2 marks a failure here, 1 a failure of the output itself.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        auto f = AtomicFile::create(target);
        if (!f || f->write("new") || f->commit(true)) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_NE(st.st_gid, 0u);
    // 0640 becomes 0600: the read bit meant for group 0 is dropped, not passed to the group the
    // new file has.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read(target), "new");
}

}  // namespace
