#pragma once

// The chunk loop under both roads: the calling thread reads chunks into a
// small ring of buffers, lane threads seal or open them, and one writer
// thread writes them out in order. Memory is the ring, whatever the length.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "crypto/aead.hpp"
#include "document/pipeline.hpp"

namespace tavrin::detail {

using ChunkTag = std::array<std::uint8_t, kTagLength>;

struct RingHooks {
    // Fills `data` (one chunk length long) with chunk `index` and gives the
    // bytes filled; for an unknown count, fewer than a chunk marks the last
    // one and 0 the end. `tag` may be set for the transform.
    std::function<StepResult<std::size_t>(std::uint64_t index, std::span<std::uint8_t> data, ChunkTag& tag)> read;
    // Seals or opens the chunk in place on lane `lane`; lane k gets the
    // chunks k, k + lanes, ... in order.
    std::function<std::optional<StepError>(unsigned lane, std::uint64_t index, std::span<std::uint8_t> data,
                                           ChunkTag& tag)>
        transform;
    // Writes the chunk; called in chunk order from one thread.
    std::function<std::optional<StepError>(std::uint64_t index, std::span<const std::uint8_t> data,
                                           const ChunkTag& tag)>
        write;
};

struct RingOutcome {
    std::uint64_t chunks = 0;  // chunks written
    std::optional<StepError> error;
};

// Lanes to use: `wanted`, or one per usable processor (at most 4) for 0.
unsigned lane_count(unsigned wanted);

// Runs the loop over `count` chunks (nullopt: until read reports the end).
// Failures are kept per chunk and the earliest chunk's failure is the
// outcome, so the result is that of running the chunks one after another:
// chunks before a failed one still go through every step. Where its threads
// cannot be started (the process limit), the calling thread does every step.
RingOutcome run_chunk_ring(std::optional<std::uint64_t> count, std::size_t chunk_size, unsigned lanes,
                           const RingHooks& hooks);

}  // namespace tavrin::detail
