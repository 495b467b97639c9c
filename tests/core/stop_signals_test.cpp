#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "util/no_core_dumps.hpp"
#include "util/signal_cleanup.hpp"

extern char** environ;

namespace {

// The wait status of `pid` once it ends; killed after `seconds`, should
// the signal it was sent have done nothing.
int wait_ended(pid_t pid, int seconds = 20) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status;
}

// Runs `body` in a child whose stop signals are handled as the program's
// are, and gives the child's wait status.
template <class Body>
int in_child(Body body) {
    pid_t child = ::fork();
    if (child == 0) {
        tavrin::handle_stop_signals();
        ::_exit(body());
    }
    return wait_ended(child);
}

// Programs the process starts, however it starts them, and a forked child
// that runs on without them, end by SIGTERM as any program does: nothing of
// the clean-up's is handed down to them.
TEST(StopSignals, ChildrenTakeThemAsUsual) {
    char sleep_path[] = "/bin/sleep", forty[] = "40";
    char* argv[] = {sleep_path, forty, nullptr};
    const struct {
        const char* how;
        pid_t (*start)(char**);
    } starts[] = {
        {"posix_spawn",
         [](char** args) {
             pid_t pid = -1;
             return ::posix_spawn(&pid, args[0], nullptr, nullptr, args, environ) == 0 ? pid : -1;
         }},
        {"fork and exec",
         [](char** args) {
             pid_t pid = ::fork();
             if (pid == 0) {
                 ::execv(args[0], args);
                 ::_exit(127);
             }
             return pid;
         }},
        {"fork alone",
         [](char**) {
             pid_t pid = ::fork();
             if (pid == 0) {
                 for (;;) ::pause();
             }
             return pid;
         }},
    };
    for (const auto& s : starts) {
        int status = in_child([&] {
            pid_t started = s.start(argv);
            if (started <= 0) return 2;
            // Signalled at once, whether or not it has run its program yet.
            ::kill(started, SIGTERM);
            const int st = wait_ended(started, 10);
            if (st == -1) return 4;
            return WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM ? 0 : 10 + (WIFEXITED(st) ? WEXITSTATUS(st) : 0);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.how << ": status " << status;
    }
}

// A stop signal ignored when the process starts stays ignored; the others
// still end it, by their own signal.
TEST(StopSignals, IgnoredOnesStayIgnored) {
    pid_t child = ::fork();
    if (child == 0) {
        (void)tavrin::forbid_core_dumps();
        ::signal(SIGHUP, SIG_IGN);
        tavrin::handle_stop_signals();
        ::raise(SIGHUP);
        ::raise(SIGQUIT);
        for (;;) ::pause();
    }
    const int status = wait_ended(child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
}

// Both clean-ups read the one table of listed paths: the thread's, and the
// handler's own where no thread can start (the process limit, reached here
// as an ordinary user, since root is exempt). Each removes every listed path,
// more than a block of the table holds and a folder with what is in it, and
// leaves alone what was taken off the list (an output moved to its name).
TEST(StopSignals, BothCleanUpsRemoveEveryListedPathAndNoOther) {
    namespace fs = std::filesystem;
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "in the handler" : "on the thread");
        const fs::path dir = fs::temp_directory_path() / ("stop-list-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "kept");
        fs::permissions(dir, fs::perms::all);
        fs::permissions(dir / "kept", fs::perms::all);
        const pid_t child = ::fork();
        if (child == 0) {
            if (reduced) {
                if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
                const struct rlimit none {};
                if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(3);
            }
            tavrin::handle_stop_signals();
            if (tavrin::stop_cleanup_reduced() != reduced) ::_exit(4);
            std::vector<tavrin::ListedPath> listed(100);
            for (std::size_t i = 0; i < listed.size(); ++i) {
                const fs::path path = dir / ("file-" + std::to_string(i));
                if (tavrin::make_listed(path, listed[i],
                                        [&] { return ::open(path.c_str(), O_CREAT | O_WRONLY, 0600); }) < 0)
                    ::_exit(5);
            }
            // Every third taken off the list and kept, as a finished output is.
            for (std::size_t i = 0; i < listed.size(); i += 3) {
                const fs::path path = dir / ("file-" + std::to_string(i));
                if (::rename(path.c_str(), (dir / "kept" / path.filename()).c_str()) != 0) ::_exit(6);
                listed[i].unlist();
            }
            tavrin::ListedPath folder;
            const fs::path nested = dir / "folder";
            if (tavrin::make_listed(nested, folder, [&] { return ::mkdir(nested.c_str(), 0700); }) < 0) ::_exit(7);
            fs::create_directories(nested / "a" / "b");
            std::ofstream(nested / "a" / "b" / "c") << "c";
            ::raise(SIGTERM);
            for (;;) ::pause();
        }
        const int status = wait_ended(child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        std::vector<std::string> left, kept;
        for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(dir / "kept")) kept.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"kept"});
        EXPECT_EQ(kept.size(), 34u);
        fs::remove_all(dir);
    }
}

}  // namespace
