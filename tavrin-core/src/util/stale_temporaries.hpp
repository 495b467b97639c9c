#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace tavrin {

// Temporaries written beside an output carry a lock while their writer
// lives, so that a later run tells what a killed writer left (the lock is
// free) from what is still being written, and removes only the former.

// Takes the writer's lock on its temporary `fd` before anything is written
// to it; the lock goes with the file's last descriptor.
void hold_temporary(int fd);

// Removes from `folder` ("." when empty) the regular files of this user
// whose names `ours` accepts and whose lock is free. An empty one is left
// while it is young: its writer may have made it and not yet locked it, and
// it holds nothing.
void remove_stale_temporaries(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours);

}  // namespace tavrin
