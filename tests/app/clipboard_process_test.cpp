#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/commands/clipboard_commands.hpp"
#include "gui/commands/clipboard_tool.hpp"

namespace corvalen::gui {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_script(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

// A tool started with its input, then waited for.
std::expected<void, std::string> run_tool(const ClipboardTool& tool, std::string_view input) {
    auto pid = start_clipboard_tool(tool, input);
    if (!pid) return std::unexpected(pid.error());
    return wait_clipboard_tool(tool, *pid);
}

// Fake clipboard tools in a private folder that is the only PATH entry.
class ClipboardProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/clipboard-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", dir_.c_str(), 1);
        setenv("CLIP_OUT", (dir_ / "out").c_str(), 1);
        write_script(dir_ / "recorder",
                     "printf '%s\\n' \"$#\" \"$@\" > \"$CLIP_OUT.args\"; /bin/cat > \"$CLIP_OUT.in\"");
        write_script(dir_ / "failing", "/bin/cat > /dev/null; exit 3");
        write_script(dir_ / "deaf", "exec 0<&-; /bin/sleep 1");
        write_script(dir_ / "suicidal", "kill -9 $$");
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        unsetenv("CLIP_OUT");
        fs::remove_all(dir_);
    }
    fs::path dir_;
    std::string saved_path_;
};

TEST_F(ClipboardProcess, TextTravelsOnlyThroughThePipe) {
    const std::string text = "h\xC3\xA9llo \"quoted\" $HOME\n";
    {
        auto r = run_tool({"recorder", {"-selection", "clipboard"}}, text);
        ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(read_file(dir_ / "out.in"), text);
    EXPECT_EQ(read_file(dir_ / "out.args"), "2\n-selection\nclipboard\n");

    {
        auto r = run_tool({"recorder", {}}, "");
        ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(read_file(dir_ / "out.in"), "");
    EXPECT_EQ(read_file(dir_ / "out.args"), "0\n");
}

TEST_F(ClipboardProcess, LargeTextIsWrittenWhole) {
    std::string text(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
    {
        auto r = run_tool({"recorder", {}}, text);
        ASSERT_TRUE(r) << r.error();
    }
    EXPECT_EQ(read_file(dir_ / "out.in"), text);
}

TEST_F(ClipboardProcess, FailuresReject) {
    const std::string big(1024 * 1024, 'y');
    struct Case {
        const char* tool;
        std::string input;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"missing", "abc", "program not found"},
        {"failing", "abc", "failing exited with status 3"},
        {"suicidal", "", "suicidal was ended by signal 9"},
        // Stops reading early: the write fails instead of the process dying of SIGPIPE.
        {"deaf", big, "Broken pipe (os error 32)"},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto r = run_tool({c.tool, {}}, c.input);
        ASSERT_FALSE(r) << c.tool;
        EXPECT_EQ(r.error(), c.error) << c.tool;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.tool;
    }
}

TEST_F(ClipboardProcess, SearchSkipsRelativeAndEmptyEntries) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    // Only "./recorder" would match, through an empty or relative entry.
    const std::string path_list = std::string(":.::relative:") + "/nonexistent";
    EXPECT_EQ(find_program_on_path("recorder", path_list), std::nullopt);
    setenv("PATH", path_list.c_str(), 1);
    auto r = run_tool({"recorder", {}}, "x");
    fs::current_path(cwd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "program not found");

    EXPECT_EQ(find_program_on_path("recorder", "/nonexistent:" + dir_.string() + "/"), (dir_ / "recorder").string());
    EXPECT_EQ(find_program_on_path("./recorder", dir_.string()), std::nullopt);
    EXPECT_EQ(find_program_on_path("", dir_.string()), std::nullopt);
    fs::create_directory(dir_ / "folder");
    std::ofstream(dir_ / "plain") << "not executable";
    EXPECT_EQ(find_program_on_path("folder", dir_.string()), std::nullopt);
    EXPECT_EQ(find_program_on_path("plain", dir_.string()), std::nullopt);
}

// Running, and not a zombie: a tool's own children are reaped by whoever
// inherits them.
bool running(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

std::vector<pid_t> read_pids(const fs::path& p) {
    std::istringstream in(read_file(p));
    std::vector<pid_t> pids;
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
}

// The copies against an xclip stand-in that serves in the foreground, as the
// real one does, until another one takes the board from it or it is ended.
// Each stand-in notes its process id before it takes the text, so the copy
// has seen it noted, and notes it again when it is ended by a signal rather
// than by the loss of the board.
class ClipboardServer : public ClipboardProcess {
protected:
    void SetUp() override {
        ClipboardProcess::SetUp();
        unsetenv("WAYLAND_DISPLAY");
        write_script(dir_ / "xclip",
                     "case \" $* \" in *\" -o \"*) exec /bin/cat \"$CLIP_OUT.board\";; esac\n"
                     "echo $$ >> \"$CLIP_OUT.servers\"\n"
                     "trap 'echo $$ >> \"$CLIP_OUT.signalled\"; exit 143' TERM\n"
                     "/bin/cat > \"$CLIP_OUT.board.$$\"\n"
                     "/bin/mv \"$CLIP_OUT.board.$$\" \"$CLIP_OUT.board\"\n"
                     "echo $$ > \"$CLIP_OUT.owner\"\n"
                     "while [ \"$(/bin/cat \"$CLIP_OUT.owner\")\" = $$ ]; do /bin/sleep 0.02; done");
    }
    void TearDown() override {
        (void)clear_clipboard();
        set_clipboard_clear_delay(kClipboardClearDelay);
        ClipboardProcess::TearDown();
    }
    std::vector<pid_t> servers() { return read_pids(dir_ / "out.servers"); }
    std::vector<pid_t> signalled() { return read_pids(dir_ / "out.signalled"); }
    fs::path board() { return dir_ / "out.board"; }
};

// A copy answers once the earlier copy's tool has lost the board to the new
// one and ended by itself, never ended while it may still hold the board,
// also when both copies hold the same text (which reads back the same from
// either). Clearing ends the tool that serves our copy and starts none: no
// tool is left serving an empty text, and what the board holds is not
// written over.
TEST_F(ClipboardServer, CopiesHandOverAndClearingEndsOurToolAndStartsNone) {
    for (const char* text : {"secret 1", "secret 2", "secret 2"}) {
        auto copied = copy_to_clipboard(text);
        ASSERT_TRUE(copied) << copied.error();
    }
    const std::vector<pid_t> started = servers();
    ASSERT_EQ(started.size(), 3u);
    EXPECT_FALSE(running(started[0]));
    EXPECT_FALSE(running(started[1]));
    EXPECT_TRUE(running(started[2]));
    EXPECT_EQ(signalled(), std::vector<pid_t>{}) << "a copy ended the earlier tool instead of taking over from it";
    EXPECT_EQ(read_file(board()), "secret 2");

    auto cleared = clear_clipboard();
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_FALSE(running(started[2]));
    EXPECT_EQ(servers(), started);
    EXPECT_EQ(read_file(board()), "secret 2");
    // Nothing of ours is left to clear.
    cleared = clear_clipboard();
    ASSERT_TRUE(cleared) << cleared.error();
    EXPECT_EQ(servers(), started);
}

// Each copy's tool ends by itself once the delay has passed since that copy,
// not before; a copy that fails leaves the earlier one and its deadline.
TEST_F(ClipboardServer, EachCopyLastsTheDelayFromItsOwnStart) {
    using namespace std::chrono;
    constexpr milliseconds kDelay{3000};
    set_clipboard_clear_delay(kDelay);
    const auto started = steady_clock::now();
    auto copied = copy_to_clipboard("secret 1");
    ASSERT_TRUE(copied) << copied.error();
    ASSERT_EQ(servers().size(), 1u);
    const pid_t server = servers()[0];

    // A copy whose tool is missing fails and changes nothing.
    setenv("PATH", (dir_ / "nothing").c_str(), 1);
    copied = copy_to_clipboard("secret 2");
    setenv("PATH", dir_.c_str(), 1);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "program not found");
    std::this_thread::sleep_until(started + kDelay / 2);
    // Unless this thread was held up past the deadline, the tool still serves.
    if (steady_clock::now() < started + kDelay - milliseconds(200)) {
        EXPECT_TRUE(running(server));
    }
    EXPECT_EQ(read_file(board()), "secret 1");

    const auto limit = steady_clock::now() + seconds(60);
    while (running(server) && steady_clock::now() < limit) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(running(server)) << "the tool outlived its deadline";
    EXPECT_GE(steady_clock::now() - started, kDelay);
}

TEST(ClipboardToolChoice, WaylandOnlyWhenItsDisplayIsSet) {
    EXPECT_EQ(choose_clipboard_tool("wayland-0").name, "wl-copy");
    EXPECT_EQ(choose_clipboard_tool("").name, "xclip");
    const auto x11 = choose_clipboard_tool(nullptr);
    EXPECT_EQ(x11.name, "xclip");
    // In the foreground, as the process's own child.
    EXPECT_EQ(x11.args, (std::vector<std::string>{"-selection", "clipboard", "-quiet"}));
    EXPECT_EQ(choose_clipboard_tool("wayland-0").args, (std::vector<std::string>{"--foreground"}));
}

}  // namespace
}  // namespace corvalen::gui
