// The web view's drawing follows what draws OpenGL on the display: a virtual
// X server has no direct rendering, so OpenGL there is the CPU's, on any
// machine, and the page is drawn on the CPU.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gui/shell/render_policy.hpp"

namespace {

using corvalen::gui::OpenGl;

// A private Xvfb, asked to name its display on a pipe.
class VirtualDisplay {
public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the number and the line end apart, and ends when the
        // pipe is closed between the two: read the whole line.
        std::string number;
        char c = 0;
        while (pid_ > 0 && number.size() < 16 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (c == '\n' && !number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

TEST(RenderPolicy, VirtualDisplayDrawsOnTheCpu) {
    VirtualDisplay x;
    if (x.name().empty()) GTEST_SKIP() << "Xvfb could not be started (scripts/setup.sh installs it)";
    gdk_set_allowed_backends("x11");
    GdkDisplay* display = gdk_display_open(x.name().c_str());
    ASSERT_NE(display, nullptr) << x.name();
    const OpenGl gl = corvalen::gui::opengl_of(display);
    EXPECT_NE(gl, OpenGl::hardware);
    EXPECT_EQ(corvalen::gui::acceleration_policy(gl), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gdk_display_close(display);
}

}  // namespace
