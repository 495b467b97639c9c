#include "util/write_back.hpp"

#include <fcntl.h>

#include <cerrno>

namespace tavrin {

void WriteBack::wrote(int fd, std::uint64_t offset, std::uint64_t length) {
    if (off_ || length == 0) return;
    // A write elsewhere (a header written last) starts a new run; what the
    // old run left is written at the fsync.
    if (offset != end_) start_ = offset;
    end_ = offset + length;
    // Whole pages only, so the page the next write goes on to is not
    // written twice.
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t upto = end_ & ~(kPage - 1);
    if (upto <= start_ || upto - start_ < kStep) return;
    // SYNC_FILE_RANGE_WRITE alone starts the writing and waits for nothing;
    // unlike the waiting flags it leaves a write-back error to the fsync.
    if (::sync_file_range(fd, static_cast<off_t>(start_), static_cast<off_t>(upto - start_), SYNC_FILE_RANGE_WRITE) !=
            0 &&
        (errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP))
        off_ = true;
    start_ = upto;
}

}  // namespace tavrin
