/*
 * Builds the Linux /proc path of an open descriptor, such as /proc/self/fd/7.
 */
#include "gui/commands/regular_file.hpp"

#include <string>

namespace corvalen::gui {

std::filesystem::path path_of_open_file(const tavrin::UniqueFd& fd) {
    return "/proc/self/fd/" + std::to_string(fd.get());
}

}  // namespace corvalen::gui
