#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "util/unique_fd.hpp"

namespace tavrin {

// Opens `path` for reading when it names a regular file (links followed), in
// blocking mode. Nothing else is ever opened: a folder gives
// std::errc::is_a_directory, a pipe, device or socket std::errc::invalid_argument,
// where a plain open of a pipe would wait for a writer for ever and opening a
// device can act on it. A name swapped between the check and the open is
// caught on the open file.
std::expected<UniqueFd, std::error_code> open_regular_file(const std::filesystem::path& path);

// A path that opens the very file behind `fd` again, whatever happens to the
// name it was opened by; valid while `fd` stays open. Where /proc is not
// mounted, open_regular_file() and open_for_reading() still open it: they
// then read that very descriptor from its start, never a name looked up
// again (its offset is then shared with `fd`).
std::filesystem::path path_of_open_file(const UniqueFd& fd);

// Opens `path` read-only, following links, as open(2) does.
std::expected<UniqueFd, std::error_code> open_for_reading(const std::filesystem::path& path);

}  // namespace tavrin
