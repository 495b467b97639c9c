#include "gui/runtime/allocator.hpp"

#include <malloc.h>

namespace corvalen::gui {

namespace {

// A few arenas keep the threads from waiting on one lock.
constexpr int kArenas = 4;
// Blocks this large (a reply's body, its answer's text) get pages of their
// own, given back when freed. A fixed value also stops glibc from raising the
// threshold after the first large block is freed.
constexpr int kOwnPagesFrom = 1 << 20;

}  // namespace

void configure_allocator() {
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
}

void return_free_memory() noexcept { malloc_trim(0); }

}  // namespace corvalen::gui
