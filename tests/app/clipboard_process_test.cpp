#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

// The clearing against an xclip stand-in whose board is a file and whose
// reading can be made to fail or hang once.
TEST_F(ClipboardProcess, ClearingLeavesOnlyOtherTextReadBack) {
    unsetenv("WAYLAND_DISPLAY");
    write_script(dir_ / "xclip",
                 "case \" $* \" in *\" -o \"*)\n"
                 "  if [ -e \"$CLIP_OUT.fault\" ]; then\n"
                 "    fault=$(/bin/cat \"$CLIP_OUT.fault\"); /bin/rm -f \"$CLIP_OUT.fault\"\n"
                 "    [ \"$fault\" = fail ] && exit 1\n"
                 "    printf 'sec'; exec /bin/sleep 30\n"
                 "  fi\n"
                 "  exec /bin/cat \"$CLIP_OUT.board\";;\n"
                 "esac\n"
                 "exec /bin/cat > \"$CLIP_OUT.board\"");
    const fs::path board = dir_ / "out.board";
    struct Case {
        const char* what;
        const char* fault;      // written to out.fault before the clearing
        const char* user_text;  // what another program put on the board meanwhile
        std::string left;       // the board after the clearing
    };
    const Case cases[] = {
        {"our text read back", nullptr, nullptr, ""},
        {"a read that fails", "fail", nullptr, ""},
        {"a read that times out", "hang", nullptr, ""},
        {"other text read back", nullptr, "the user's text", "the user's text"},
        {"other text, the read failing", "fail", "the user's text", ""},
    };
    for (const auto& c : cases) {
        auto copied = copy_to_clipboard("secret 1");
        ASSERT_TRUE(copied) << c.what << ": " << copied.error();
        ASSERT_EQ(read_file(board), "secret 1") << c.what;
        if (c.user_text) std::ofstream(board, std::ios::binary | std::ios::trunc) << c.user_text;
        if (c.fault) std::ofstream(dir_ / "out.fault") << c.fault;
        auto cleared = clear_clipboard();
        ASSERT_TRUE(cleared) << c.what << ": " << cleared.error();
        EXPECT_EQ(read_file(board), c.left) << c.what;
        EXPECT_FALSE(fs::exists(dir_ / "out.fault")) << c.what << ": the clearing read the clipboard";
    }
}

// The window's close against an xclip stand-in that serves in the
// foreground, as the real one does, until it is ended: the clearing still
// spares other text, and no stand-in outlives the call. Each stand-in notes
// its process id before it takes the text, so the copy has seen it noted.
TEST_F(ClipboardProcess, ReleaseClearsOurTextAndEndsEveryServer) {
    unsetenv("WAYLAND_DISPLAY");
    write_script(dir_ / "xclip",
                 "case \" $* \" in *\" -o \"*) exec /bin/cat \"$CLIP_OUT.board\";; esac\n"
                 "echo $$ >> \"$CLIP_OUT.servers\"\n"
                 "/bin/cat > \"$CLIP_OUT.board\"\n"
                 "exec /bin/sleep 600");
    const fs::path board = dir_ / "out.board";
    struct Case {
        const char* what;
        const char* user_text;
        std::string left;
    };
    const Case cases[] = {
        {"our text on the clipboard", nullptr, ""},
        {"the user's text on the clipboard", "the user's text", "the user's text"},
    };
    for (const auto& c : cases) {
        fs::remove(dir_ / "out.servers");
        for (const char* text : {"secret 1", "secret 2"}) {
            auto copied = copy_to_clipboard(text);
            ASSERT_TRUE(copied) << c.what << ": " << copied.error();
        }
        if (c.user_text) std::ofstream(board, std::ios::binary | std::ios::trunc) << c.user_text;
        std::istringstream started(read_file(dir_ / "out.servers"));
        std::vector<pid_t> pids;
        for (pid_t pid = 0; started >> pid;) pids.push_back(pid);
        ASSERT_EQ(pids.size(), 2u) << c.what;
        for (const pid_t pid : pids) EXPECT_EQ(::kill(pid, 0), 0) << c.what << ": server " << pid << " not running";

        release_clipboard();
        EXPECT_EQ(read_file(board), c.left) << c.what;
        // Ended and reaped: not even a zombie is left.
        for (const pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << c.what << ": server " << pid << " left";
    }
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
