#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvalen::gui {

// The text of a path for a reply: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// The text of a name for a message: the UTF-8 kept, each byte that is not
// UTF-8 shown as "\xNN".
std::string escaped_utf8(std::string_view bytes);

// Paths the desktop hands the page (a dialog's choice, a drop): the page can
// only use those that are UTF-8; a reply's text would change the others into
// another name. Those refused are given in their shown form.
struct PagePaths {
    std::vector<std::string> usable;
    std::vector<std::string> refused;
};
PagePaths page_paths(std::vector<std::string> paths);
// What the page gets for `usable` (a path, a list or null): that alone, or
// with any refused, {"paths": usable, "refused": [shown names]}.
nlohmann::json page_paths_reply(nlohmann::json usable, const std::vector<std::string>& refused);

}  // namespace corvalen::gui
