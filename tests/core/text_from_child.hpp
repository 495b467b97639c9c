#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tavrin::test {

// Runs `work` in a forked child and gives back the text it returns, for
// checks that change the process for good (a seccomp filter, a mount
// namespace). A child that does not end by itself gives "child died: ...".
template <class Work>
std::string text_from_child(Work work) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(out[0]);
        const std::string text = work();
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "child died: " + got;
    return got;
}

}  // namespace tavrin::test
