#include "HugePages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace veldatron::hugepages {

void* map(std::size_t bytes) {
    // A page more, trimmed to the size on a page boundary: a huge page must be aligned.
    void* mapped = mmap(nullptr, bytes + pageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + pageBytes - 1) & ~(pageBytes - 1);
    if (aligned != start) {
        munmap(mapped, aligned - start);
    }
    munmap(reinterpret_cast<void*>(aligned + bytes), start + pageBytes - aligned);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void unmap(void* block, std::size_t bytes) noexcept {
    munmap(block, bytes);
}

void* grow(void* block, std::size_t bytes, std::size_t newBytes) {
    bytes = wholePages(bytes);
    newBytes = wholePages(newBytes);
    void* const grown = map(newBytes);
    // Moving the pages over the start of the new block keeps it aligned for huge pages, which a
    // move to wherever the kernel finds room would not.
    if (mremap(block, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, grown) == MAP_FAILED) {
        std::memcpy(grown, block, bytes);
        unmap(block, bytes);
    }
    return grown;
}

void* allocateTable(std::size_t bytes, std::size_t alignment) {
    if (mapped(bytes)) {
        return map(wholePages(bytes));
    }
    return ::operator new(std::max<std::size_t>(bytes, 1), std::align_val_t(alignment));
}

void freeTable(void* block, std::size_t bytes, std::size_t alignment) noexcept {
    if (mapped(bytes)) {
        unmap(block, wholePages(bytes));
    } else {
        ::operator delete(block, std::align_val_t(alignment));
    }
}

} // namespace veldatron::hugepages
