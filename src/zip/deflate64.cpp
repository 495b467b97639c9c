/*
 * Decompresses a Deflate64 stream, pulling input through a source callback and pushing output
 * through a sink. The bit reader feeds both the block headers and the Huffman decoders, and
 * decoded bytes go into a 64 KiB ring that serves as match history and as output buffer. Each
 * block is stored, uses the fixed codes or brings its own, and the block marked last ends the run.
 * Corrupt data and stopping callbacks are thrown as small structs from any depth and turned into a
 * status at the entry point.
 */
#include "zip/deflate64.hpp"

#include <array>
#include <memory>
#include <vector>

namespace corvalen::zip {
namespace {

constexpr int kTableBits = 15;  // longest code the format allows
// The largest distance is 49153 + 16383 = 65536, so the window holds everything a match can refer
// to.
constexpr std::size_t kWindowSize = 65536;

// Indexed by symbol - 257. The last entry goes back to base 3, so code 285 covers lengths 3 to 3 +
// 65535 = 65538.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Code 285 takes 16 extra bits here, unlike plain Deflate's fixed 258.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// Code lengths arrive in this order, so a header can leave out the rarely used ones at the end.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Thrown for bad stream data. The text is a string literal here, so the pointer stays valid after
// the throw.
struct Corrupt {
    const char* what;
};
// Thrown when a callback ends the run, as opposed to a fault in the stream.
struct Stop {
    InflateStatus status;
};

class BitReader {
public:
    explicit BitReader(const ByteSource& source) : source_(source), buf_(std::make_unique<std::uint8_t[]>(kBufSize)) {}

    // Up to n (<= 32) bits without consuming them; missing bits past the end
    // of the input read as zero and are caught by consume().
    std::uint32_t peek(int n) {
        // With n at most 32, a byte is added only while fewer than 32 bits are held, so at most 39
        // bits are ever in the 64-bit store.
        while (count_ < n && refill_byte()) {
        }
        return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    }
    void consume(int n) {
        // The end of input is an error only when missing bits are really used. A 9-bit table
        // lookup may look past the end while the code found there needs just 7 bits.
        if (n > count_) throw Corrupt{"stream ends early"};
        bits_ >>= n;
        count_ -= n;
    }
    std::uint32_t take(int n) {
        if (n == 0) return 0;
        std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    // Bits enter eight at a time, so the remainder modulo 8 is the unread part of the current
    // byte.
    void align() { consume(count_ % 8); }

private:
    static constexpr std::size_t kBufSize = 65536;
    bool refill_byte() {
        if (pos_ == len_) {
            // Once the source has reported the end with 0 it is not called again. A negative
            // result is a failure and stops the run.
            if (eof_) return false;
            std::ptrdiff_t got = source_(std::span(buf_.get(), kBufSize));
            if (got < 0) throw Stop{InflateStatus::SourceFailed};
            if (got == 0) {
                eof_ = true;
                return false;
            }
            pos_ = 0;
            len_ = static_cast<std::size_t>(got);
        }
        // The stream is read from the lowest bit up, so a new byte goes above the bits still held.
        bits_ |= std::uint64_t{buf_[pos_++]} << count_;
        count_ += 8;
        return true;
    }

    // Held by reference, so the source must outlive the reader.
    const ByteSource& source_;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

struct SymbolLength {
    std::uint16_t symbol;
    std::uint8_t length;
};

// Canonical Huffman code. Decoding starts bit by bit from the counts per
// length; a block that goes on to use its code many times gets a lookup
// table on its next few bits, built at a cost no higher than the decoding
// already done. Hostile streams of tiny blocks thus never pay for tables.
class Huffman {
public:
    // The table is allocated once at 512 entries and reused by every later build.
    Huffman() : table_(std::size_t{1} << kRootBits, 0) {}

    // From a table of lengths per symbol (0: unused).
    void build(const std::uint8_t* lengths, int n) {
        // 320 is the largest alphabet pair, 288 literal and length symbols plus 32 distances.
        std::array<SymbolLength, 320> used;  // only the first entries are written and read
        int k = 0;
        for (int sym = 0; sym < n; ++sym)
            if (lengths[sym] != 0)
                used[static_cast<std::size_t>(k++)] = {static_cast<std::uint16_t>(sym), lengths[sym]};
        build(used.data(), k);
    }

    // From the used symbols alone, in increasing order: the work is that of
    // the symbols a block names, not of the alphabet.
    void build(const SymbolLength* used, int k) {
        count_.fill(0);
        for (int i = 0; i < k; ++i) ++count_[used[i].length];
        int left = 1;
        max_len_ = 0;
        for (int len = 1; len <= kTableBits; ++len) {
            // left counts the codes still free at this length. Lengths 1, 2, 2 give 1, then 0,
            // which is complete, while three codes of length 1 give 2 - 3 = -1 and are refused.
            // Free codes may remain, and decoding one of them fails later.
            left = (left << 1) - count_[len];
            if (left < 0) throw Corrupt{"over-subscribed code"};
            if (count_[len] != 0) max_len_ = len;
        }
        std::array<int, kTableBits + 2> offset{};
        for (int len = 1; len <= kTableBits; ++len) offset[len + 1] = offset[len] + count_[len];
        // A counting sort by length. Symbols come in rising order and keep it within a length,
        // which is what canonical codes require. For lengths 1, 2, 2 the groups start at positions
        // 0 and 1.
        for (int i = 0; i < k; ++i) symbol_[static_cast<std::size_t>(offset[used[i].length]++)] = used[i].symbol;
        // Zero marks the lookup table as out of date. Its old entries stay until make_table
        // overwrites them.
        table_bits_ = 0;
        slow_uses_ = 0;
    }

    int decode(BitReader& in) {
        if (table_bits_ == 0) {
            // With a longest code of 9 bits or more, the first 511 symbols are decoded slowly and
            // the 512th builds the table of 512 entries. A code without symbols takes the slow
            // path, which reports it as invalid.
            if (max_len_ == 0 || ++slow_uses_ < (1 << std::min(kRootBits, max_len_))) return decode_slow(in);
            make_table();
        }
        // An entry holds the symbol above four bits of code length. Lengths here reach 9 at most,
        // and 0 sends the lookup to the slow path.
        std::uint32_t e = table_[in.peek(table_bits_)];
        int len = static_cast<int>(e & 15u);
        if (len == 0) return decode_slow(in);  // a longer code, or none
        in.consume(len);
        return static_cast<int>(e >> 4);
    }

private:
    static constexpr int kRootBits = 9;

    // The code's first bit is its most significant one.
    int decode_slow(BitReader& in) const {
        std::uint32_t bits = in.peek(std::max(max_len_, 1));
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= max_len_; ++len) {
            code |= static_cast<int>((bits >> (len - 1)) & 1u);
            int count = count_[len];
            // first is the lowest code of this length and index is where its symbols start. For
            // lengths 1, 2, 2 and bits 1, 1, the first round has code 1 and count 1, so it goes on
            // with first 2 and index 1. The second has code 3, and 3 - 2 = 1 picks symbol_[2].
            if (code - first < count) {
                in.consume(len);
                return symbol_[static_cast<std::size_t>(index + code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw Corrupt{"invalid code"};
    }

    static std::uint32_t reversed(std::uint32_t code, int len) {
        std::uint32_t rev = 0;
        for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
        return rev;
    }

    // Codes of up to table_bits_ bits fill their entries; the rest of the
    // table (longer codes, or code space no symbol uses) falls back to
    // decode_slow. Canonical codes sit in order, so the short ones cover
    // one run from the start of the code space.
    void make_table() {
        table_bits_ = std::min(kRootBits, max_len_);
        const std::uint32_t size = 1u << table_bits_;
        std::uint32_t code = 0;
        int index = 0;
        for (int len = 1; len <= table_bits_; ++len) {
            if (len > 1) code <<= 1;
            for (int k = 0; k < count_[len]; ++k, ++code, ++index) {
                auto entry = static_cast<std::uint32_t>(symbol_[static_cast<std::size_t>(index)] << 4 | len);
                // The stream delivers a code's first bit lowest, so the index is the reversed
                // code, and the bits above it may hold anything. In a 3-bit table the code 10
                // reverses to 01 and fills entries 1 and 5.
                for (std::uint32_t j = reversed(code, len); j < size; j += 1u << len) table_[j] = entry;
            }
        }
        // `code` is now where the short codes end, counted in table_bits_ bits.
        for (std::uint32_t c = code; c < size; ++c) table_[reversed(c, table_bits_)] = 0;
    }

    std::array<int, kTableBits + 1> count_{};
    // Symbols sorted by code length, then by value. Both decoding paths depend on this order.
    std::array<std::uint16_t, 320> symbol_{};
    int max_len_ = 0;
    int table_bits_ = 0;
    int slow_uses_ = 0;
    std::vector<std::uint32_t> table_;
};

class Inflater {
public:
    Inflater(const ByteSource& source, const ByteSink& sink)
        : in_(source), sink_(sink), window_(std::make_unique<std::uint8_t[]>(kWindowSize)) {}

    void run() {
        bool last = false;
        while (!last) {
            last = in_.take(1) == 1;
            switch (in_.take(2)) {
                case 0:
                    stored();
                    break;
                case 1:
                    fixed();
                    break;
                case 2:
                    dynamic();
                    break;
                default:
                    throw Corrupt{"invalid block type"};
            }
        }
        // Delivers what has gathered since the window last filled up.
        flush();
    }

private:
    void put(std::uint8_t b) {
        window_[wpos_++] = b;
        ++total_;
        // A full window is handed to the sink before its bytes are overwritten. Resetting both
        // positions keeps the contents, which later matches still need.
        if (wpos_ == kWindowSize) {
            flush();
            wpos_ = flushed_ = 0;
        }
    }
    void flush() {
        // The sink is never called with an empty span, and a false result ends the run.
        if (wpos_ > flushed_ && !sink_(std::span<const std::uint8_t>(window_.get() + flushed_, wpos_ - flushed_)))
            throw Stop{InflateStatus::SinkStopped};
        flushed_ = wpos_;
    }

    void stored() {
        // The lengths of a stored block start on a byte boundary, so the rest of the current byte
        // is dropped first.
        in_.align();
        std::uint32_t len = in_.take(16);
        std::uint32_t nlen = in_.take(16);
        // The second value must be the complement of the first: a length of 5 requires 0xFFFA.
        if ((len ^ 0xFFFFu) != nlen) throw Corrupt{"stored block length check failed"};
        for (std::uint32_t i = 0; i < len; ++i) put(static_cast<std::uint8_t>(in_.take(8)));
    }

    void fixed() {
        // Built on first use and then kept. The use count and the lookup table carry over too, so
        // many small fixed blocks together can earn a table.
        if (!fixed_ready_) {
            // Symbols 286 and 287 take part in the code so that it is complete, but codes()
            // rejects them when they occur.
            std::array<std::uint8_t, 288> ll{};
            for (int i = 0; i < 144; ++i) ll[i] = 8;
            for (int i = 144; i < 256; ++i) ll[i] = 9;
            for (int i = 256; i < 280; ++i) ll[i] = 7;
            for (int i = 280; i < 288; ++i) ll[i] = 8;
            std::array<std::uint8_t, 32> dl{};
            dl.fill(5);
            fixed_lit_.build(ll.data(), 288);
            fixed_dist_.build(dl.data(), 32);
            fixed_ready_ = true;
        }
        codes(fixed_lit_, fixed_dist_);
    }

    void dynamic() {
        // The ranges are 257 to 288, 1 to 32 and 4 to 19, so the first two add up to at most 320,
        // the size of the array below.
        int nlen = static_cast<int>(in_.take(5)) + 257;
        int ndist = static_cast<int>(in_.take(5)) + 1;
        int ncode = static_cast<int>(in_.take(4)) + 4;
        std::array<std::uint8_t, 19> cl{};
        for (int i = 0; i < ncode; ++i) cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in_.take(3));
        lencode_.build(cl.data(), 19);

        // Only the lengths that name a symbol are kept: a run of zeros
        // costs nothing, however long the alphabet.
        std::array<SymbolLength, 320> used;  // only the first entries are written and read
        int count = 0, lit_count = 0;
        bool end_code = false;
        // Literal and distance lengths form one sequence, and positions from nlen on are distance
        // symbols renumbered from 0. As positions only rise, all literal entries come first and
        // lit_count is the point where the array is split.
        auto add = [&](int index, std::uint8_t length) {
            if (index < nlen) {
                ++lit_count;
                end_code = end_code || index == 256;
            }
            used[static_cast<std::size_t>(count++)] = {static_cast<std::uint16_t>(index < nlen ? index : index - nlen),
                                                       length};
        };
        const int total = nlen + ndist;
        std::uint8_t previous = 0;
        int i = 0;
        while (i < total) {
            int sym = lencode_.decode(in_);
            if (sym < 16) {
                if (sym != 0) add(i, static_cast<std::uint8_t>(sym));
                previous = static_cast<std::uint8_t>(sym);
                ++i;
                continue;
            }
            std::uint8_t value = 0;
            int repeat = 0;
            if (sym == 16) {
                if (i == 0) throw Corrupt{"repeat without a previous length"};
                value = previous;
                // Symbol 16 repeats the previous length 3 to 6 times. Symbol 17 stands for 3 to 10
                // zeros and 18 for 11 to 138.
                repeat = 3 + static_cast<int>(in_.take(2));
            } else if (sym == 17) {
                repeat = 3 + static_cast<int>(in_.take(3));
            } else {
                repeat = 11 + static_cast<int>(in_.take(7));
            }
            // A run may cross from literals into distances but not pass the end. Checking before
            // add() keeps the writes inside the array.
            if (i + repeat > total) throw Corrupt{"too many code lengths"};
            if (value != 0)
                for (int r = 0; r < repeat; ++r) add(i + r, value);
            // After a run of zeros the previous length is 0, so a following symbol 16 repeats
            // zeros.
            previous = value;
            i += repeat;
        }
        // Symbol 256 is the only regular way out of codes(), so a block without it could not end.
        if (!end_code) throw Corrupt{"no end-of-block code"};
        lit_.build(used.data(), lit_count);
        // A block of literals alone may have no distance symbols. That is accepted here and fails
        // only if a match then asks for one.
        dist_.build(used.data() + lit_count, count - lit_count);
        codes(lit_, dist_);
    }

    void codes(Huffman& lit, Huffman& dist) {
        for (;;) {
            int sym = lit.decode(in_);
            if (sym < 256) {
                put(static_cast<std::uint8_t>(sym));
            } else if (sym == 256) {
                return;
            } else {
                sym -= 257;
                if (sym >= 29) throw Corrupt{"invalid length code"};
                // Symbol 266 becomes index 9, with base 13 and one extra bit, so the length is 13
                // or 14.
                std::uint32_t len = kLengthBase[sym] + in_.take(kLengthExtra[sym]);
                int dsym = dist.decode(in_);
                if (dsym >= 32) throw Corrupt{"invalid distance code"};
                std::uint32_t d = kDistBase[dsym] + in_.take(kDistExtra[dsym]);
                // total_ limits matches to bytes already produced, as the rest of the window holds
                // no output yet.
                if (d > total_ || d > kWindowSize) throw Corrupt{"distance too far back"};
                // Adding the window size first avoids going below zero: position 10 and distance
                // 20 give 65526. A distance of 65536 gives the current position, whose byte is
                // read before it is replaced.
                std::size_t from = (wpos_ + kWindowSize - d) % kWindowSize;
                // Copies byte by byte because a match may overlap its own output. A distance of 1
                // with length 4 repeats the last byte four times.
                while (len-- > 0) {
                    put(window_[from]);
                    from = (from + 1) % kWindowSize;
                }
            }
        }
    }

    BitReader in_;
    const ByteSink& sink_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::size_t wpos_ = 0, flushed_ = 0;
    std::uint64_t total_ = 0;
    Huffman lencode_, lit_, dist_, fixed_lit_, fixed_dist_;
    bool fixed_ready_ = false;
};

}  // namespace

// Output the sink has already received is not taken back when a later part fails, and bytes still
// waiting in the window are then not delivered. Exceptions of other types pass through to the
// caller.
InflateResult inflate64(const ByteSource& source, const ByteSink& sink) {
    try {
        Inflater inflater(source, sink);
        inflater.run();
        return {InflateStatus::Ok, {}};
    } catch (const Corrupt& c) {
        return {InflateStatus::Corrupt, c.what};
    } catch (const Stop& s) {
        return {s.status, {}};
    }
}

}  // namespace corvalen::zip
