#pragma once

#include <sys/types.h>

#include <vector>

namespace corvalen::gui {

// The web engine's helper processes of this process that are still running:
// its network and web processes (also when started through its sandbox,
// bwrap). The network process writes the page's local storage to disk only
// as it ends, after the window's process has let go of it.
std::vector<pid_t> running_engine_helpers();

}  // namespace corvalen::gui
