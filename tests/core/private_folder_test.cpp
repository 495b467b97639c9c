#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "text_from_child.hpp"
#include "util/no_core_dumps.hpp"
#include "util/private_folder.hpp"
#include "util/signal_cleanup.hpp"

namespace fs = std::filesystem;
using tavrin::PrivateFolder;

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// From here on renameat2() fails with `error` in this process, as on a file
// system that has no RENAME_NOREPLACE. For a forked child only: it cannot
// be undone.
bool refuse_renameat2(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(error)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Runs `check` in a child whose renameat2() fails with `error`; what it
// returns (empty when all is well) comes back.
template <class Check>
std::string in_child_without_rename_flags(int error, Check check) {
    return tavrin::test::text_from_child(
        [&]() -> std::string { return refuse_renameat2(error) ? check() : "seccomp refused"; });
}

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "private-folder-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
    }
    void TearDown() override { fs::remove_all(base_); }

    // A folder made by a process that then died without tidying up.
    fs::path left_by_dead_process(const std::string& name) {
        pid_t pid = ::fork();
        if (pid == 0) {
            auto made = PrivateFolder::create(base_, name);
            if (!made) ::_exit(1);
            std::ofstream(made->path() / "inside.cry") << "data";
            ::_exit(0);  // no destructor runs, as under SIGKILL
        }
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return base_ / name;
    }
    fs::path plain_folder(const std::string& name, mode_t mode) {
        fs::path p = base_ / name;
        EXPECT_EQ(::mkdir(p.c_str(), mode), 0);
        EXPECT_EQ(::chmod(p.c_str(), mode), 0);
        std::ofstream(p / ".corvalen-in-use");
        return p;
    }
    // A 0700 folder without the marker, last changed `age` seconds ago.
    fs::path unmarked_folder(const std::string& name, std::time_t age, bool with_file) {
        fs::path p = base_ / name;
        EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
        if (with_file) std::ofstream(p / "holiday.jpg") << "picture";
        const struct timeval then[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
        EXPECT_EQ(::utimes(p.c_str(), then), 0);
        return p;
    }
    fs::path base_;
};

TEST_F(PrivateFolderTest, SweepTakesOnlyFoldersOfGoneOwners) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    auto live = PrivateFolder::create(base_);
    ASSERT_TRUE(live);
    auto live_named = PrivateFolder::create(base_, "1b4e28ba-2d11-4a06-9e4f-07f0ab3dd0cc");
    ASSERT_TRUE(live_named);
    const struct {
        const char* what;
        fs::path path;
        bool swept;
    } cases[] = {
        {"in use", live->path(), false},
        {"in use, named", live_named->path(), false},
        {"owner gone", left_by_dead_process("corvalen-Ab12Cd"), true},
        {"owner gone, named", left_by_dead_process(uuid), true},
        {"someone else's name", left_by_dead_process("report-folder"), false},
        {"readable by others", plain_folder("corvalen-Zz99Yy", 0755), false},
        {"fresh and unmarked", base_ / "corvalen-Qq11Ww", false},
        // Without the marker only a name no person picks counts as ours.
        {"a person's, old", unmarked_folder("corvalen-photos", 600, true), false},
        {"a person's, old and empty", unmarked_folder("corvalen-thesis", 600, false), false},
        {"a person's UUID name, old and empty", unmarked_folder("6fa459ea-ee8a-4ca4-894e-db77e160355e", 600, false),
         false},
        {"our own name, old, unmarked", unmarked_folder("corvalen-work-0123456789abcdef", 600, true), true},
        // Killed before marking it: no owner holds its lock.
        {"our own name, fresh, unmarked", unmarked_folder("corvalen-work-fedcba9876543210", 0, true), true},
        {"our own name in capitals, old", unmarked_folder("corvalen-work-0123456789ABCDEF", 600, true), false},
    };
    ASSERT_EQ(::mkdir((base_ / "corvalen-Qq11Ww").c_str(), 0700), 0);
    tavrin::sweep_abandoned_folders(base_);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.swept) << c.what;

    // A new folder sweeps first; removal takes the folder and all in it.
    fs::path left = left_by_dead_process("corvalen-Ee55Rr");
    auto next = PrivateFolder::create(base_);
    ASSERT_TRUE(next);
    EXPECT_FALSE(fs::exists(left));
    fs::path held = next->path();
    EXPECT_TRUE(std::regex_match(held.filename().string(), std::regex("corvalen-work-[0-9a-f]{16}"))) << held;
    std::ofstream(held / "doc.cry") << "x";
    struct stat st {};
    ASSERT_EQ(::stat(held.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    next->remove();
    EXPECT_FALSE(fs::exists(held));
}

// Sweeps take unmarked folders of the program's own name at once, so one may
// meet a folder between its making and its marking: its owner then takes
// another name, and no create() fails for it.
TEST_F(PrivateFolderTest, CreatesMeetingSweepsStillSucceed) {
    constexpr int kChildren = 3;
    constexpr int kRounds = 300;
    pid_t children[kChildren];
    for (int c = 0; c < kChildren; ++c) {
        pid_t& child = children[c];
        child = ::fork();
        if (child == 0) {
            for (int i = 0; i < kRounds; ++i) {
                // Every other one named as extraction folders are.
                char uuid[37];
                std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", c, i);
                auto made = i % 2 ? PrivateFolder::create(base_, uuid) : PrivateFolder::create(base_);
                if (!made || !fs::exists(made->path() / ".corvalen-in-use")) ::_exit(1);
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
    }
    int failed = 0;
    for (pid_t child : children) {
        int status = 0;
        // Sweeping while the children make and remove their folders.
        while (::waitpid(child, &status, WNOHANG) == 0) tavrin::sweep_abandoned_folders(base_);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(fs::is_empty(base_));
}

// Folders `depth` deep inside `top`, made as extraction makes them, and a file at the bottom.
fs::path make_nested(const fs::path& top, int depth) {
    fs::path at = top;
    for (int level = 0; level < depth; ++level) {
        at /= "d";
        if (tavrin::under_stop_list_lock([&] { return ::mkdir(at.c_str(), 0700); }) != 0) return {};
    }
    at /= "doc.cry";
    int fd =
        tavrin::under_stop_list_lock([&] { return ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
    if (fd < 0) return {};
    ::close(fd);
    return at;
}

// A stop signal ends the process while other threads are making folders,
// folders and files in them, and removing them: whatever was being made
// when it came goes too, and so does a folder whose removal raced the
// clean-up's. The process ends by the signal itself.
TEST_F(PrivateFolderTest, SignalsWhileFoldersAreMadeLeaveNothing) {
    const int signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
    for (int round = 0; round < 20; ++round) {
        const int sig = signals[round % 4];
        pid_t child = ::fork();
        if (child == 0) {
            (void)tavrin::forbid_core_dumps();
            tavrin::handle_stop_signals();
            auto work = [this](int depth) {
                for (;;) {
                    auto made = PrivateFolder::create(base_);
                    if (!made || make_nested(made->path(), depth).empty()) ::_exit(1);
                }
            };
            std::thread a(work, 0), b(work, 12);
            work(1);
        }
        ASSERT_GT(child, 0);
        ::usleep(20'000 + 7'000 * (round % 5));
        ASSERT_EQ(::kill(child, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": child ended by itself";
        EXPECT_EQ(WTERMSIG(status), sig) << "round " << round;
        std::vector<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(base_)) left.push_back(e.path().string());
        EXPECT_TRUE(left.empty()) << "round " << round << ": " << ::testing::PrintToString(left);
        fs::remove_all(base_);
        fs::create_directory(base_);
    }
}

// Where the file system refuses renameat2(RENAME_NOREPLACE), a chosen name
// is still given only to a locked, marked folder, and never replaces
// anything already there.
TEST_F(PrivateFolderTest, ChosenNamesWithoutRenameFlags) {
    const std::string uuid = "9a1f3c52-7d4e-4b8a-a0c6-3e5f7d9b1c2a";
    const struct {
        const char* what;
        int error;
    } cases[] = {{"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EOPNOTSUPP", EOPNOTSUPP}};
    for (const auto& c : cases) {
        std::string failure = in_child_without_rename_flags(c.error, [&]() -> std::string {
            auto made = PrivateFolder::create(base_, uuid);
            if (!made) return "create failed: " + made.error().message();
            if (made->path() != base_ / uuid) return "made " + made->path().string();
            struct stat st {};
            if (::stat(made->path().c_str(), &st) != 0 || (st.st_mode & 0777) != 0700) return "not private";
            if (!fs::exists(made->path() / ".corvalen-in-use")) return "not marked";
            tavrin::sweep_abandoned_folders(base_);
            if (!fs::exists(made->path() / ".corvalen-in-use")) return "swept while in use";
            std::size_t entries = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(base_)) ++entries;
            if (entries != 1) return "first folder left beside it";
            made->remove();
            if (!fs::is_empty(base_)) return "not removed";

            // A name already taken, by an empty folder that rename() would replace.
            if (::mkdir((base_ / uuid).c_str(), 0700) != 0) return "mkdir failed";
            auto taken = PrivateFolder::create(base_, uuid);
            if (taken) return "took a taken name";
            if (taken.error() != std::errc::file_exists) return "taken name: " + taken.error().message();
            if (!fs::is_directory(base_ / uuid) || !fs::is_empty(base_ / uuid)) return "taken folder changed";
            fs::remove(base_ / uuid);
            if (!fs::is_empty(base_)) return "left something after refusing";
            return {};
        });
        EXPECT_EQ(failure, "") << c.what;
    }

    // Any other error is the caller's to see.
    std::string failure = in_child_without_rename_flags(EPERM, [&]() -> std::string {
        auto made = PrivateFolder::create(base_, uuid);
        if (made) return "made despite EPERM";
        if (made.error() != std::errc::operation_not_permitted) return made.error().message();
        return fs::is_empty(base_) ? "" : "left a folder";
    });
    EXPECT_EQ(failure, "");
}

// The clean-up itself, without a signal: more folders than any fixed table
// would hold, and nesting far deeper than rounds of rmdir would take.
TEST_F(PrivateFolderTest, StopCleanUpRemovesListedPathsOfAnyDepthAndNumber) {
    std::vector<PrivateFolder> folders;
    std::vector<fs::path> bottoms;
    for (int i = 0; i < 150; ++i) {
        auto made =
            PrivateFolder::create(base_, i % 2 ? "" : "e1f0c2a4-0000-4000-8000-" + std::to_string(100000000000 + i));
        ASSERT_TRUE(made) << made.error().message();
        const int depth = i == 0 ? 200 : i == 1 ? 12 : i % 3;
        bottoms.push_back(make_nested(made->path(), depth));
        ASSERT_FALSE(bottoms.back().empty()) << i;
        folders.push_back(std::move(*made));
    }
    // A named temporary file beside them.
    tavrin::ListedPath file;
    const fs::path partial = base_ / ".corvalen-partial-AbCdEf";
    int fd = tavrin::make_listed(partial, file, [&] { return ::open(partial.c_str(), O_WRONLY | O_CREAT, 0600); });
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(fs::exists(bottoms[0]));

    tavrin::remove_listed_paths();
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(base_)) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << (left.empty() ? "" : left.front());
    // The owners let go of what is already gone.
    folders.clear();
    file.remove();
    EXPECT_TRUE(fs::is_empty(base_));
}

}  // namespace
