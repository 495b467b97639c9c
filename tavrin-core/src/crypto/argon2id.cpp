/*
 * Derives a tag with Argon2id: the inputs are hashed to a seed, the seed is expanded into the
 * first two blocks of each lane, the memory is filled pass by pass, and the XOR of the last column
 * is hashed to the tag. Filler computes one segment at a time, while fill_memory spreads the lanes
 * over threads that meet at a SpinBarrier after each slice. The threads share one Memory without
 * locks: during a slice each writes just its own lanes and reads other lanes only where no one is
 * writing. Parameters out of range and a failed allocation both end in KeyDerivation.
 */
#include "crypto/argon2id.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "crypto/blake2b.hpp"
#include "util/processors.hpp"

namespace tavrin::detail {
namespace {

constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;  // Argon2id
constexpr std::uint32_t kSlices = 4;
constexpr std::size_t kBlockBytes = sizeof(Argon2Block);
constexpr std::uint32_t kAddressesPerBlock = Argon2Block::kWords;
// More threads than this buy nothing for the memory sizes in use.
constexpr std::uint32_t kMaxThreads = 8;

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void hash_le32(Blake2b& h, std::uint32_t v) {
    std::uint8_t b[4];
    put_le32(b, v);
    h.update(b);
}

// The length in front keeps neighbouring inputs apart: password "ab" with salt "c..." can't hash
// like "a" with "bc...". The cast loses nothing, because argon2id refuses inputs longer than 32
// bits can count.
void hash_with_length(Blake2b& h, std::span<const std::uint8_t> data) {
    hash_le32(h, static_cast<std::uint32_t>(data.size()));
    h.update(data);
}

// The variable-length hash H': BLAKE2b directly up to 64 bytes, else a chain
// of 64-byte hashes of which each gives its first half.
void hash_long(std::uint8_t* out, std::size_t out_len, std::span<const std::uint8_t> input) {
    // The length is hashed first, so a shorter output is not a prefix of a longer one.
    std::uint8_t len[4];
    put_le32(len, static_cast<std::uint32_t>(out_len));
    if (out_len <= Blake2b::kMaxOutput) {
        Blake2b h(out_len);
        h.update(len);
        h.update(input);
        h.final(out);
        return;
    }
    std::uint8_t v[Blake2b::kMaxOutput];
    {
        Blake2b h(Blake2b::kMaxOutput);
        h.update(len);
        h.update(input);
        h.final(v);
    }
    std::memcpy(out, v, 32);
    out += 32;
    std::size_t left = out_len - 32;
    // For 1024 bytes, left starts at 992 and 29 rounds bring it to 64; 32 + 29 * 32 + 64 = 1024.
    // The loop leaves 33 to 64 bytes for the last hash, which is used whole.
    while (left > Blake2b::kMaxOutput) {
        Blake2b h(Blake2b::kMaxOutput);
        h.update(v);
        h.final(v);
        std::memcpy(out, v, 32);
        out += 32;
        left -= 32;
    }
    Blake2b h(left);
    h.update(v);
    h.final(out);
    secure_wipe(v, sizeof v);
}

void block_from_bytes(Argon2Block& b, const std::uint8_t* bytes) {
    for (std::size_t i = 0; i < Argon2Block::kWords; ++i) {
        std::uint64_t w = 0;
        // Start at the highest byte, so the first byte ends up lowest on a machine of either byte
        // order.
        for (int k = 7; k >= 0; --k) w = (w << 8) | bytes[8 * i + k];
        b.v[i] = w;
    }
}

void block_to_bytes(const Argon2Block& b, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < Argon2Block::kWords; ++i) {
        for (int k = 0; k < 8; ++k) bytes[8 * i + k] = static_cast<std::uint8_t>(b.v[i] >> (8 * k));
    }
}

// The block memory, wiped before it is given back.
class Memory {
public:
    // No constructor runs on the blocks, so each must be written before it is read; argon2id and
    // the first pass do so in order.
    explicit Memory(std::size_t blocks)
        : blocks_(blocks), data_(static_cast<Argon2Block*>(bulk_allocate(blocks * kBlockBytes))) {}
    ~Memory() {
        secure_wipe(data_, blocks_ * kBlockBytes);
        bulk_deallocate(data_, blocks_ * kBlockBytes);
    }
    // A copy would free the same memory twice.
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    Argon2Block& operator[](std::size_t i) { return data_[i]; }

private:
    std::size_t blocks_;
    Argon2Block* data_;
};

// Computes the blocks of one segment, the quarter of a lane that belongs to one slice. Its fields
// don't change after construction, so threads may call segment together for different lanes of the
// same slice, but a slice must be complete in all lanes before the next one begins.
class Filler {
public:
    Filler(Memory& memory, std::uint32_t passes, std::uint32_t lanes, std::uint32_t lane_length, Argon2FillFn fill)
        : memory_(memory),
          passes_(passes),
          lanes_(lanes),
          lane_length_(lane_length),
          segment_length_(lane_length / kSlices),
          fill_(fill) {}

    void segment(std::uint32_t pass, std::uint32_t lane, std::uint32_t slice) {
        // Argon2id takes its first half pass's references from a counter,
        // the rest from the data.
        const bool independent = pass == 0 && slice < 2;
        Argon2Block zero{};
        Argon2Block input{};
        Argon2Block addresses{};
        if (independent) {
            input.v[0] = pass;
            input.v[1] = lane;
            input.v[2] = slice;
            input.v[3] = static_cast<std::uint64_t>(lanes_) * lane_length_;
            input.v[4] = passes_;
            input.v[5] = kTypeId;
        }
        auto next_addresses = [&] {
            // The counter goes up before use, so the first address block is made with 1. The
            // second call passes addresses as both ref and next, which the fill functions allow.
            ++input.v[6];
            fill_(zero, input, addresses, false);
            fill_(zero, addresses, addresses, false);
        };
        std::uint32_t start = 0;
        if (pass == 0 && slice == 0) {
            start = 2;  // the first two blocks come from the initial hash
            // The loop starts at 2 here and so misses the refill at index 0; without this call the
            // references up to index 127 would come from a zero block.
            next_addresses();
        }
        std::size_t current = static_cast<std::size_t>(lane) * lane_length_ + slice * segment_length_ + start;
        // The first block of a lane follows the lane's last one: with lanes of 8 blocks, block 8
        // has previous 15.
        std::size_t previous = current % lane_length_ == 0 ? current + lane_length_ - 1 : current - 1;
        for (std::uint32_t index = start; index < segment_length_; ++index, ++current, ++previous) {
            // Ends that wrap: at block 9 previous has run on to 16 and is set back to 8.
            if (current % lane_length_ == 1) previous = current - 1;
            std::uint64_t pseudo;
            if (independent) {
                // One address block serves 128 indexes, so a new one is made at 0, 128, 256 and so
                // on.
                if (index % kAddressesPerBlock == 0) next_addresses();
                pseudo = addresses.v[index % kAddressesPerBlock];
            } else {
                pseudo = memory_[previous].v[0];
            }
            std::uint32_t ref_lane = static_cast<std::uint32_t>((pseudo >> 32) % lanes_);
            // During the first slice the other lanes are still being written and have no finished
            // segment to offer.
            if (pass == 0 && slice == 0) ref_lane = lane;
            const std::uint32_t ref_index =
                reference_index(pass, slice, index, static_cast<std::uint32_t>(pseudo), ref_lane == lane);
            const Argon2Block& ref = memory_[static_cast<std::size_t>(ref_lane) * lane_length_ + ref_index];
            // Later passes XOR the new value into the old block instead of replacing it.
            fill_(memory_[previous], ref, memory_[current], pass != 0);
        }
        secure_wipe(&addresses, sizeof addresses);
    }

private:
    // Maps the low 32 pseudo-random bits onto the blocks this one may
    // reference, favouring recent ones.
    std::uint32_t reference_index(std::uint32_t pass, std::uint32_t slice, std::uint32_t index, std::uint32_t j1,
                                  bool same_lane) const {
        // Counts the blocks that may be referenced: finished segments, plus this segment's earlier
        // blocks when the lane is the same. The previous block is left out, since it is already
        // the other input; that is the - 1, and for other lanes the -1 at index 0, which works by
        // unsigned wrap. It can't reach zero, as index is at least 2 in the first slice.
        std::uint32_t area;
        if (pass == 0) {
            if (slice == 0) {
                area = index - 1;
            } else if (same_lane) {
                area = slice * segment_length_ + index - 1;
            } else {
                area = slice * segment_length_ + (index == 0 ? -1 : 0);
            }
        } else if (same_lane) {
            area = lane_length_ - segment_length_ + index - 1;
        } else {
            area = lane_length_ - segment_length_ + (index == 0 ? -1 : 0);
        }
        std::uint64_t x = j1;
        // Squaring pulls x towards 0, and a small x means a recent block. With area 13, j1 = 0
        // gives relative 12, the newest; j1 = 2^31 gives x = 2^30, y = 3 and relative 9; the
        // largest j1 gives 0, the oldest.
        x = (x * x) >> 32;
        const std::uint64_t y = (static_cast<std::uint64_t>(area) * x) >> 32;
        const std::uint64_t relative = area - 1 - y;
        // After the first pass the oldest usable block begins the next slice, the one to be
        // overwritten last. With lanes of 16 blocks and slice 1, begin is 8, so relative 9 lands
        // on (8 + 9) % 16 = 1.
        const std::uint32_t begin = (pass == 0 || slice == kSlices - 1) ? 0 : (slice + 1) * segment_length_;
        return static_cast<std::uint32_t>((begin + relative) % lane_length_);
    }

    Memory& memory_;
    std::uint32_t passes_;
    std::uint32_t lanes_;
    std::uint32_t lane_length_;
    std::uint32_t segment_length_;
    Argon2FillFn fill_;
};

// A barrier that spins briefly before it sleeps. The lanes of one slice end
// within microseconds of each other, while waking a sleeping thread can cost
// a hundred; with 128 slices per derivation that doubled its time.
class SpinBarrier {
public:
    explicit SpinBarrier(std::uint32_t count) : count_(count) {}

    void arrive_and_wait() {
        // Read this before counting in. Otherwise the last thread could advance the generation in
        // between, and this one would wait for a change that has already happened.
        const std::uint32_t generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
            // The others are all waiting on the generation: none arrives again
            // before it moves on.
            arrived_.store(0, std::memory_order_relaxed);
            // Together with the acq_rel additions to arrived_, this release makes the blocks
            // written by every thread visible to those that leave the barrier.
            generation_.fetch_add(1, std::memory_order_release);
            generation_.notify_all();
            return;
        }
        for (int spin = 0; spin < kSpins; ++spin) {
            if (generation_.load(std::memory_order_acquire) != generation) return;
            pause();
        }
        // wait compares the value before it sleeps, so a notify that comes just ahead of it is not
        // lost.
        while (generation_.load(std::memory_order_acquire) == generation) {
            generation_.wait(generation, std::memory_order_acquire);
        }
    }

private:
    static constexpr int kSpins = 1 << 14;

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    const std::uint32_t count_;
    std::atomic<std::uint32_t> arrived_{0};
    std::atomic<std::uint32_t> generation_{0};
};

// Fills all passes. Each thread takes every threads-th lane; all wait for
// one another after each slice, since the next slice may reference any lane.
void fill_memory(Filler& filler, std::uint32_t passes, std::uint32_t lanes) {
    const std::uint32_t threads = argon2_threads(lanes);
    auto work = [&](std::uint32_t first, std::uint32_t step, SpinBarrier* sync) {
        for (std::uint32_t pass = 0; pass < passes; ++pass) {
            for (std::uint32_t slice = 0; slice < kSlices; ++slice) {
                // With 5 lanes and 2 threads, one takes lanes 0, 2, 4 and the other 1, 3.
                for (std::uint32_t lane = first; lane < lanes; lane += step) filler.segment(pass, lane, slice);
                if (sync) sync->arrive_and_wait();
            }
        }
    };
    if (threads > 1) {
        SpinBarrier sync(threads);
        // Helpers begin only once all of them exist: the barrier counts on
        // every one of them.
        std::atomic<bool> started{true};
        std::latch go(1);
        // Declared after sync, started and go, so the threads are joined before the objects they
        // use are destroyed.
        std::vector<std::jthread> helpers;
        try {
            for (std::uint32_t t = 1; t < threads; ++t) {
                helpers.emplace_back([&, t] {
                    go.wait();
                    if (started) work(t, threads, &sync);
                });
            }
        } catch (const std::system_error&) {
            started = false;
        }
        // Needed after a failed start too: helpers already created are blocked on the latch and
        // could not be joined. They then see started as false and leave without touching memory.
        go.count_down();
        if (started) {
            work(0, threads, &sync);
            return;
        }
        // Joins the helpers before this thread fills the lanes alone.
        helpers.clear();
    }
    // A single thread needs no barrier, and the blocks come out the same, since the references
    // don't depend on the order of lanes within a slice.
    work(0, 1, nullptr);
}

}  // namespace

std::uint32_t argon2_threads(std::uint32_t lanes) {
    // More threads than CPUs only spin at each slice's barrier waiting for
    // one that cannot run: on one CPU that made a derivation half again slower
    // than filling the lanes in turn.
    return std::min({lanes, kMaxThreads, static_cast<std::uint32_t>(usable_processors())});
}

Result<SecretBytes> argon2id(const Argon2idInputs& in, Argon2Compression how) {
    constexpr std::size_t kMax32 = 0xffffffffULL;
    // At least 8 blocks per lane means segments of at least 2, which the two seeded blocks fill
    // exactly in the smallest case. The ULL keeps 8 * lanes from overflowing.
    if (in.lanes == 0 || in.lanes > 0xffffff || in.passes == 0 || in.tag_length < 4 || in.tag_length > kMax32 ||
        in.salt.size() < 8 || in.password.size() > kMax32 || in.salt.size() > kMax32 || in.secret.size() > kMax32 ||
        in.associated_data.size() > kMax32 || in.memory_kib < 8ULL * in.lanes) {
        return fail(ErrorKind::KeyDerivation);
    }
    // Rounds down to whole segments: 100 KiB with 3 lanes gives 100 / 12 * 4 = 32 blocks per lane,
    // 96 in total. The seed still hashes the requested 100, so asking for 96 gives another tag.
    const std::uint32_t lane_length = in.memory_kib / (kSlices * in.lanes) * kSlices;
    const std::size_t blocks = static_cast<std::size_t>(lane_length) * in.lanes;

    // The 8 extra bytes hold the column and lane number, rewritten for each starting block so that
    // no two have the same input.
    std::uint8_t h0[Blake2b::kMaxOutput + 8];
    {
        Blake2b h(Blake2b::kMaxOutput);
        hash_le32(h, in.lanes);
        hash_le32(h, static_cast<std::uint32_t>(in.tag_length));
        hash_le32(h, in.memory_kib);
        hash_le32(h, in.passes);
        hash_le32(h, kVersion);
        hash_le32(h, kTypeId);
        hash_with_length(h, in.password);
        hash_with_length(h, in.salt);
        hash_with_length(h, in.secret);
        hash_with_length(h, in.associated_data);
        h.final(h0);
    }

    std::unique_ptr<Memory> memory;
    try {
        memory = std::make_unique<Memory>(blocks);
    } catch (const std::bad_alloc&) {
        secure_wipe(h0, sizeof h0);
        return fail(ErrorKind::KeyDerivation);
    }

    std::uint8_t bytes[kBlockBytes];
    for (std::uint32_t lane = 0; lane < in.lanes; ++lane) {
        for (std::uint32_t column = 0; column < 2; ++column) {
            put_le32(h0 + Blake2b::kMaxOutput, column);
            put_le32(h0 + Blake2b::kMaxOutput + 4, lane);
            hash_long(bytes, kBlockBytes, h0);
            block_from_bytes((*memory)[static_cast<std::size_t>(lane) * lane_length + column], bytes);
        }
    }
    // The seed is no longer needed once the starting blocks exist, so it is wiped before the long
    // fill.
    secure_wipe(h0, sizeof h0);

    Filler filler(*memory, in.passes, in.lanes, lane_length, argon2_fill_function(how));
    fill_memory(filler, in.passes, in.lanes);

    // The tag hashes the last column of all lanes together.
    Argon2Block last = (*memory)[lane_length - 1];
    for (std::uint32_t lane = 1; lane < in.lanes; ++lane) {
        const Argon2Block& b = (*memory)[static_cast<std::size_t>(lane) * lane_length + lane_length - 1];
        for (std::size_t i = 0; i < Argon2Block::kWords; ++i) last.v[i] ^= b.v[i];
    }
    block_to_bytes(last, bytes);
    SecretBytes tag(in.tag_length);
    hash_long(tag.data(), tag.size(), bytes);
    // These copies lie outside Memory, whose destructor wipes only the blocks it holds.
    secure_wipe(bytes, sizeof bytes);
    secure_wipe(&last, sizeof last);
    return tag;
}

}  // namespace tavrin::detail
