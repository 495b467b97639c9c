#pragma once

namespace corvalen::gui {

// The C allocator's settings for a process that answers the page's calls,
// set before any thread starts. Each thread would otherwise get an arena of
// its own, and a burst of large service replies on the network threads
// would keep hundreds of megabytes in arenas no later call reuses.
void configure_allocator();

// Hands the free memory of every arena back to the system.
void return_free_memory() noexcept;

}  // namespace corvalen::gui
