// The page names commands only as literal texts in invoke('...') calls; each
// must be a row of the command table, and each row the page calls exactly
// when its row says the page is its caller.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gui/dispatch/dispatch.hpp"

namespace corvalen::gui {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PageCalls {
    std::set<std::string> names;
    std::vector<std::string> not_literal;  // file and line of each invoke( without a literal name
};

PageCalls page_calls() {
    PageCalls calls;
    const fs::path src = fs::path(TEST_SOURCE_DIR) / ".." / "ui" / "src";
    // invoke( as a call, not as part of another name (transport().invoke is the bridge itself).
    const std::regex call(R"re((^|[^\w.$])invoke\(\s*)re");
    const std::regex literal(R"re(^'([a-z0-9_]+)'|^"([a-z0-9_]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".js" && ext != ".vue")) continue;
        const std::string text = read_file(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
            const auto after = text.begin() + (it->position() + it->length());
            std::smatch name;
            if (std::regex_search(after, text.end(), name, literal, std::regex_constants::match_continuous)) {
                calls.names.insert(name[1].matched ? name[1].str() : name[2].str());
                continue;
            }
            const auto line = 1 + std::count(text.begin(), after, '\n');
            const std::string where = fs::relative(entry.path(), src).string() + ":" + std::to_string(line);
            // The one definition: native.js's invoke(command, args) hands its name on.
            if (where.starts_with("native.js:") && std::string(after, after + 7) == "command") continue;
            calls.not_literal.push_back(where);
        }
    }
    return calls;
}

TEST(PageCommands, EveryNameThePageCallsIsACommandAndEveryCommandIsCalled) {
    const PageCalls calls = page_calls();
    EXPECT_EQ(calls.not_literal, std::vector<std::string>{}) << "invoke( without a literal command name";
    ASSERT_FALSE(calls.names.empty()) << "no invoke('...') found under ui/src";

    std::set<std::string> table, native_only;
    for (const auto& row : command_table()) {
        table.insert(std::string(row.name));
        if (row.caller == Caller::NativeOnly) native_only.insert(std::string(row.name));
    }

    std::vector<std::string> unknown;
    for (const auto& name : calls.names)
        if (!table.contains(name)) unknown.push_back(name);
    EXPECT_EQ(unknown, std::vector<std::string>{}) << "the page calls commands the table does not have";

    std::vector<std::string> uncalled;
    for (const auto& name : table)
        if (!calls.names.contains(name) && !native_only.contains(name)) uncalled.push_back(name);
    EXPECT_EQ(uncalled, std::vector<std::string>{})
        << "rows the page never calls: call them or mark their rows Caller::NativeOnly";

    std::vector<std::string> called;
    for (const auto& name : native_only)
        if (calls.names.contains(name)) called.push_back(name);
    EXPECT_EQ(called, std::vector<std::string>{}) << "rows marked Caller::NativeOnly that the page calls";
}

}  // namespace
}  // namespace corvalen::gui
