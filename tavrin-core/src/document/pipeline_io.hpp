#pragma once

// File reading shared by the sealing and opening roads.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <system_error>

#include "document/pipeline.hpp"

namespace tavrin::detail {

std::error_code last_error();

StepError io_failure(Step step, std::error_code ec);
inline StepError io_failure(Step step, std::errc e) { return io_failure(step, std::make_error_code(e)); }
StepError core_failure(Step step, TavrinError e);
StepError too_large(std::uint64_t input_size);
// A stream that went on past `limit` bytes, the most that fit.
StepError stream_too_large(std::uint64_t limit);

// Reads until `out` is full or the file ends (at `offset`, or from the
// current position); a short read is not the end.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out,
                                                      std::optional<std::uint64_t> offset);

}  // namespace tavrin::detail
