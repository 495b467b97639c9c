#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/regular_file.hpp"
#include "util/unique_fd.hpp"

namespace corvalen::gui {

// The answer of a file command whose input is not a regular file.
inline constexpr std::string_view kNotRegularInput =
    "Not a regular file: a folder, device, pipe or socket is never read";

using tavrin::open_regular_file;

// A path that opens the very file behind `fd` again, whatever happens to the
// name it was opened by; valid while `fd` stays open.
std::filesystem::path path_of_open_file(const tavrin::UniqueFd& fd);

}  // namespace corvalen::gui
