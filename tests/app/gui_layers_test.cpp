// The desktop application's folders are layers: each includes headers of its
// own folder and of the folders below it only, so that a lower one builds
// and reads without the ones above.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(GuiLayers, EachFolderIncludesOnlyItselfAndTheFoldersBelowIt) {
    const std::map<std::string, std::set<std::string>> may_include = {
        {"runtime", {"runtime"}},
        {"commands", {"commands", "runtime"}},
        {"shell", {"shell", "commands", "runtime"}},
        {"dispatch", {"dispatch", "shell", "commands", "runtime"}},
    };
    const fs::path gui = fs::path(TEST_SOURCE_DIR) / ".." / "src" / "gui";
    const std::regex include(R"re(^\s*#\s*include\s+"gui/([a-z_]+)/)re");
    std::vector<std::string> upward;
    std::size_t files = 0;
    for (const auto& [layer, allowed] : may_include) {
        for (const auto& entry : fs::directory_iterator(gui / layer)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                std::smatch m;
                if (std::regex_search(line, m, include) && !allowed.contains(m[1].str()))
                    upward.push_back(layer + "/" + entry.path().filename().string() + ":" + std::to_string(number) +
                                     " includes " + m[1].str() + "/");
            }
        }
    }
    EXPECT_GT(files, 0U);
    EXPECT_EQ(upward, std::vector<std::string>{});
}

}  // namespace
