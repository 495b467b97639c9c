#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "util/unique_fd.hpp"

namespace corvalen::gui {

// The answer of a file command whose input is not a regular file.
inline constexpr std::string_view kNotRegularInput =
    "Not a regular file: a folder, device, pipe or socket is never read";

// Opens `path` for reading when it is a regular file (links followed). The
// open never waits: a pipe, device, socket or folder is refused at once with
// std::errc::invalid_argument (std::errc::is_a_directory for a folder),
// where a plain open of a pipe would wait for a writer for ever.
std::expected<tavrin::UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path);

// A path that opens the very file behind `fd` again, whatever happens to the
// name it was opened by; valid while `fd` stays open.
std::filesystem::path path_of_open_file(const tavrin::UniqueFd& fd);

}  // namespace corvalen::gui
