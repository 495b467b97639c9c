// Starts a program on the X display in $DISPLAY and watches the screen until
// it stops changing; prints one JSON line: the milliseconds from exec to the
// first frame of the final picture (every later frame within a caret's
// worth of pixels of the last one), and, with --pss, the proportional set
// size of the program and all its descendants once the screen is still.
//   first_screen [--settle MS] [--timeout MS] [--pss] [--save FILE.ppm] -- PROGRAM [ARG ...]
// Built by bench/compare.py: c++ -O2 -std=c++20 first_screen.cpp -lX11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
    double ms;
    std::vector<std::uint32_t> pixels;
};

std::vector<std::uint32_t> grab(Display* dpy, Window root, int w, int h) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h);
    XImage* img = XGetImage(dpy, root, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return out;
    for (int y = 0; y < h; ++y) {
        std::uint32_t* row = out.data() + static_cast<std::size_t>(y) * w;
        if (img->bits_per_pixel == 32)
            std::memcpy(row, img->data + static_cast<std::size_t>(y) * img->bytes_per_line,
                        4 * static_cast<std::size_t>(w));
        else
            for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint32_t>(XGetPixel(img, x, y));
    }
    for (auto& px : out) px &= 0xffffff;
    XDestroyImage(img);
    return out;
}

std::size_t differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

// Descendants of `top`, itself included, from every process's parent.
std::set<int> tree_of(int top) {
    std::multimap<int, int> children;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            int ppid;
            rest >> state >> ppid;
            children.emplace(ppid, pid);
        }
        closedir(d);
    }
    std::set<int> tree{top};
    std::vector<int> todo{top};
    while (!todo.empty()) {
        int p = todo.back();
        todo.pop_back();
        auto [a, b] = children.equal_range(p);
        for (auto it = a; it != b; ++it)
            if (tree.insert(it->second).second) todo.push_back(it->second);
    }
    return tree;
}

long pss_kib(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value;
    while (f >> key) {
        if (key == "Pss:" && f >> value) return value;
        f.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    double settle_ms = 3000, timeout_ms = 30000;
    bool pss = false;
    const char* save = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--settle" && i + 1 < argc)
            settle_ms = std::atof(argv[++i]);
        else if (a == "--timeout" && i + 1 < argc)
            timeout_ms = std::atof(argv[++i]);
        else if (a == "--save" && i + 1 < argc)
            save = argv[++i];
        else if (a == "--pss")
            pss = true;
        else if (a == "--") {
            ++i;
            break;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: first_screen [--settle MS] [--timeout MS] [--pss] -- PROGRAM [ARG ...]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    Window root = DefaultRootWindow(dpy);
    XWindowAttributes attrs;
    XGetWindowAttributes(dpy, root, &attrs);
    const int w = attrs.width, h = attrs.height;
    const auto blank = grab(dpy, root, w, h);

    const auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[i], argv + i);
        _exit(127);
    }
    auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    // A blinking caret changes the screen for ever: only a change of more
    // than a caret's worth of pixels restarts the wait for stillness.
    constexpr std::size_t kCaret = 200;
    std::vector<Frame> frames{{0, blank}};
    std::size_t marked = 0;  // the frame the last real change gave
    double last_change = 0;
    bool exited = false;
    while (since() < timeout_ms) {
        auto now = grab(dpy, root, w, h);
        double t = since();
        if (now != frames.back().pixels) {
            if (differing(now, frames[marked].pixels) > kCaret) {
                marked = frames.size();
                last_change = t;
            }
            frames.push_back({t, std::move(now)});
        }
        if (marked > 0 && t - last_change >= settle_ms) break;
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            exited = true;
            break;
        }
        usleep(5000);
    }
    long total_pss = 0;
    std::size_t processes = 0;
    if (pss && !exited)
        for (int p : tree_of(child)) {
            total_pss += pss_kib(p);
            ++processes;
        }
    if (!exited) {
        kill(-child, SIGTERM);
        for (int k = 0; k < 200 && waitpid(child, nullptr, WNOHANG) != child; ++k) usleep(10000);
        kill(-child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    // The first frame from which every frame stays within a caret of the last.
    std::size_t first = frames.size() - 1;
    while (first > 1 && differing(frames[first - 1].pixels, frames.back().pixels) <= kCaret) --first;
    if (save) {
        // The last frame as a PPM picture, to look at.
        if (FILE* f = std::fopen(save, "wb")) {
            std::fprintf(f, "P6 %d %d 255\n", w, h);
            for (std::uint32_t px : frames.back().pixels) {
                const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                              static_cast<unsigned char>(px)};
                std::fwrite(rgb, 1, 3, f);
            }
            std::fclose(f);
        }
    }
    std::printf(
        "{\"first_screen_ms\": %.1f, \"frames\": %zu, \"settled\": %s, \"exited\": %s, \"pss_kib\": %ld, "
        "\"processes\": %zu}\n",
        frames[first].ms, frames.size() - 1, since() < timeout_ms ? "true" : "false", exited ? "true" : "false",
        total_pss, processes);
    XCloseDisplay(dpy);
    return frames.size() > 1 ? 0 : 1;
}
