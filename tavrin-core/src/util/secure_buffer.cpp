#include "util/secure_buffer.hpp"

#include <openssl/crypto.h>
#include <sys/mman.h>

#include <cstdlib>

namespace tavrin {

void secure_wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

namespace detail {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kBulkThreshold = 2 * kHugePage;
// Smaller blocks still start on a cache line, so vector code may use them.
constexpr std::align_val_t kSmallAlignment{64};
}  // namespace

void* bulk_allocate(std::size_t bytes) {
    if (bytes < kBulkThreshold) return ::operator new(bytes, kSmallAlignment);
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, bytes) != 0) throw std::bad_alloc();
    // Only advice: without huge pages the buffer still works.
    (void)madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
    return p;
}

void bulk_deallocate(void* p, std::size_t bytes) noexcept {
    if (bytes < kBulkThreshold) {
        ::operator delete(p, kSmallAlignment);
    } else {
        std::free(p);
    }
}
}  // namespace detail

void secure_wipe(std::string& text) noexcept {
    secure_wipe(text.data(), text.capacity());
    text.clear();
}

void secure_wipe(std::vector<std::uint8_t>& bytes) noexcept {
    secure_wipe(bytes.data(), bytes.capacity());
    bytes.clear();
}

}  // namespace tavrin
