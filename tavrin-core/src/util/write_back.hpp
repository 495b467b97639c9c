#pragma once

#include <cstdint>

namespace tavrin {

// Hands what a file has been given, a few MiB at a time, to the kernel to
// write to the device while more follows, so that the closing fsync waits
// only for the last few MiB instead of the whole file. Only a start: the
// closing fsync still decides, and still reports every write-back failure.
class WriteBack {
public:
    // `length` bytes were written at `offset` of `fd`.
    void wrote(int fd, std::uint64_t offset, std::uint64_t length);
    // `length` bytes were written at the file position, which only these
    // writes move.
    void appended(int fd, std::uint64_t length) {
        wrote(fd, position_, length);
        position_ += length;
    }

    // How much is gathered before it is handed on.
    static constexpr std::uint64_t kStep = 8u << 20;

private:
    std::uint64_t start_ = 0;     // first byte not yet handed on
    std::uint64_t end_ = 0;       // end of the run of writes that follow one another
    std::uint64_t position_ = 0;  // the file position, for appended()
    bool off_ = false;            // the file system refused: not asked again
};

}  // namespace tavrin
