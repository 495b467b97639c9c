#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace corvalen::gui {

// The text of a path for a reply: bytes that are not UTF-8 become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace corvalen::gui
