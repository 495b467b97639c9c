#pragma once

namespace tavrin {

// The processors this process may run on (its CPU-affinity mask, which a
// container or taskset narrows), at least 1: the most threads worth starting
// for work that keeps a processor busy.
unsigned usable_processors();

}  // namespace tavrin
