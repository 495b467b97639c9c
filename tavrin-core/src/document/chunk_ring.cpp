#include "document/chunk_ring.hpp"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "util/processors.hpp"
#include "util/secure_buffer.hpp"

namespace tavrin::detail {
namespace {

constexpr unsigned kMaxLanes = 4;
// Buffers of the ring together stay below this (a ring of at least two).
constexpr std::size_t kRingBudget = 20 * 1024 * 1024;

enum class SlotState { Free, Filled, Transformed };

struct Slot {
    SecretBytes data;
    std::size_t length = 0;
    ChunkTag tag{};
    std::uint64_t index = 0;
    SlotState state = SlotState::Free;
};

class Ring {
public:
    Ring(std::optional<std::uint64_t> count, std::size_t chunk_size, std::size_t slots, unsigned lanes)
        : filled_(lanes), end_(count.value_or(kUnbounded)), chunk_size_(chunk_size), slots_(slots) {
        for (auto& s : slots_) s.data = SecretBytes(chunk_size);
    }

    void read_all(const RingHooks& hooks, bool known_count) {
        for (std::uint64_t i = 0;; ++i) {
            Slot& slot = slot_of(i);
            {
                std::unique_lock lock(mutex_);
                free_.wait(lock, [&] { return i >= bound() || slot.state == SlotState::Free; });
                if (i >= bound()) return;
            }
            auto got = hooks.read(i, std::span(slot.data.data(), chunk_size_), slot.tag);
            std::lock_guard lock(mutex_);
            if (!got) {
                fail(i, got.error());
                return;
            }
            if (*got == 0 && !known_count) {
                finish_at(i);
                return;
            }
            slot.length = *got;
            slot.index = i;
            slot.state = SlotState::Filled;
            // Only the lane of this chunk: waking all of them for every
            // chunk cost more switches than the chunks had work.
            filled_[i % filled_.size()].notify_one();
            if (!known_count && *got < chunk_size_) {
                finish_at(i + 1);
                return;
            }
        }
    }

    void transform_all(const RingHooks& hooks, unsigned lane, unsigned lanes) {
        for (std::uint64_t i = lane;; i += lanes) {
            Slot& slot = slot_of(i);
            {
                std::unique_lock lock(mutex_);
                filled_[lane].wait(
                    lock, [&] { return i >= bound() || (slot.state == SlotState::Filled && slot.index == i); });
                if (i >= bound()) return;
            }
            auto failed = hooks.transform(lane, i, std::span(slot.data.data(), slot.length), slot.tag);
            std::lock_guard lock(mutex_);
            if (failed) {
                fail(i, *failed);
                return;
            }
            slot.state = SlotState::Transformed;
            transformed_.notify_all();
        }
    }

    void write_all(const RingHooks& hooks) {
        for (std::uint64_t i = 0;; ++i) {
            Slot& slot = slot_of(i);
            {
                std::unique_lock lock(mutex_);
                transformed_.wait(
                    lock, [&] { return i >= bound() || (slot.state == SlotState::Transformed && slot.index == i); });
                if (i >= bound()) return;
            }
            auto failed = hooks.write(i, std::span<const std::uint8_t>(slot.data.data(), slot.length), slot.tag);
            std::lock_guard lock(mutex_);
            if (failed) {
                fail(i, *failed);
                return;
            }
            written_ = i + 1;
            slot.state = SlotState::Free;
            free_.notify_all();
        }
    }

    // From the caller's thread once every thread is joined.
    RingOutcome outcome() const {
        RingOutcome out;
        out.chunks = written_;
        out.error = error_;
        return out;
    }

    // Ends the threads started before any chunk was read, with no outcome.
    void call_off() {
        std::lock_guard lock(mutex_);
        finish_at(0);
    }

private:
    static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

    Slot& slot_of(std::uint64_t i) { return slots_[static_cast<std::size_t>(i % slots_.size())]; }
    // Chunks below this still go through every step.
    std::uint64_t bound() const { return std::min(end_, failed_at_); }

    void fail(std::uint64_t i, const StepError& e) {
        if (i < failed_at_) {
            failed_at_ = i;
            error_ = e;
        }
        wake_all();
    }
    void finish_at(std::uint64_t n) {
        end_ = std::min(end_, n);
        wake_all();
    }
    void wake_all() {
        free_.notify_all();
        for (auto& lane : filled_) lane.notify_all();
        transformed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable free_, transformed_;
    std::vector<std::condition_variable> filled_;  // one per lane
    std::uint64_t end_;
    std::uint64_t failed_at_ = kUnbounded;
    std::optional<StepError> error_;
    std::uint64_t written_ = 0;
    std::size_t chunk_size_;
    std::vector<Slot> slots_;
};

// Every step on the calling thread, chunk after chunk; chunk i goes to lane
// i % lanes, as the threads would take it.
RingOutcome run_alone(std::optional<std::uint64_t> count, std::size_t chunk_size, unsigned lanes,
                      const RingHooks& hooks) {
    SecretBytes data(chunk_size);
    ChunkTag tag{};
    RingOutcome out;
    for (std::uint64_t i = 0; !count || i < *count; ++i) {
        auto got = hooks.read(i, std::span(data.data(), chunk_size), tag);
        if (!got) {
            out.error = got.error();
            return out;
        }
        if (*got == 0 && !count) return out;
        const auto chunk = std::span(data.data(), *got);
        if (auto failed = hooks.transform(static_cast<unsigned>(i % lanes), i, chunk, tag)) {
            out.error = *failed;
            return out;
        }
        if (auto failed = hooks.write(i, chunk, tag)) {
            out.error = *failed;
            return out;
        }
        out.chunks = i + 1;
        if (!count && *got < chunk_size) return out;
    }
    return out;
}

}  // namespace

unsigned lane_count(unsigned wanted) {
    if (wanted != 0) return wanted;
    return std::min(kMaxLanes, usable_processors());
}

RingOutcome run_chunk_ring(std::optional<std::uint64_t> count, std::size_t chunk_size, unsigned lanes,
                           const RingHooks& hooks) {
    if (count && *count == 0) return {};
    lanes = std::max(1u, lanes);
    const unsigned given = lanes;
    if (count) lanes = static_cast<unsigned>(std::min<std::uint64_t>(lanes, *count));
    // Two buffers per lane keep every lane busy while the reader and the
    // writer work on their own; never fewer than two, never over the budget.
    std::size_t slots = 2 * static_cast<std::size_t>(lanes) + 2;
    slots = std::max<std::size_t>(2, std::min(slots, kRingBudget / std::max<std::size_t>(chunk_size, 1)));
    if (count) slots = static_cast<std::size_t>(std::min<std::uint64_t>(slots, *count));
    lanes = static_cast<unsigned>(std::min<std::size_t>(lanes, slots));

    Ring ring(count, chunk_size, slots, lanes);
    std::vector<std::thread> threads;
    try {
        threads.reserve(lanes + 1);
        threads.emplace_back([&] { ring.write_all(hooks); });
        for (unsigned k = 0; k < lanes; ++k) threads.emplace_back([&, k] { ring.transform_all(hooks, k, lanes); });
    } catch (const std::system_error&) {
        // At the process or thread limit: the threads already running go
        // (a lane missing would stall them), and this thread does it all.
        ring.call_off();
        for (auto& t : threads) t.join();
        return run_alone(count, chunk_size, given, hooks);
    }
    ring.read_all(hooks, count.has_value());
    for (auto& t : threads) t.join();
    return ring.outcome();
}

}  // namespace tavrin::detail
