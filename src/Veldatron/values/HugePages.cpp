#include "HugePages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace veldatron::hugepages {
namespace {

// Blocks given back are kept mapped, up to a bound, for the blocks asked for next. A page the
// process has not touched since it was mapped costs a fault and the kernel's clearing at its
// first write, several times what clearing a page already there costs (and far more in a
// virtual machine); the terminal's tables give back a block at each rebuild and ask for one of
// about the same size at the next, and rows give back whole chunks as a scrollback is cut. A
// kept block is handed out again at its own address, cleared, so that it reads as a fresh one.
class Spares {
public:
    Spares() { m_blocks.reserve(maxBlocks); }

    // A kept block of at least `bytes`, or null; the caller clears it.
    char* take(std::size_t bytes) {
        const std::lock_guard lock(m_mutex);
        auto best = m_blocks.end();
        for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it) {
            if (it->bytes >= bytes && (best == m_blocks.end() || it->bytes < best->bytes)) {
                best = it;
            }
        }
        if (best == m_blocks.end()) {
            return nullptr;
        }
        char* const block = best->start;
        // The rest stays kept on its own: a block is unmapped by its range, wherever it began.
        if (best->bytes > bytes) {
            best->start += bytes;
            best->bytes -= bytes;
        } else {
            m_blocks.erase(best);
        }
        m_spare -= bytes;
        m_live += bytes;
        return block;
    }

    // A block the caller mapped afresh.
    void taken(std::size_t bytes) {
        const std::lock_guard lock(m_mutex);
        m_live += bytes;
    }

    // A block whose range the caller unmapped (or moved into another).
    void gone(std::size_t bytes) noexcept {
        const std::lock_guard lock(m_mutex);
        m_live -= bytes;
        trim();
    }

    void give(char* block, std::size_t bytes) noexcept {
        const std::lock_guard lock(m_mutex);
        m_live -= bytes;
        // Neighbours in the address space become one block, so that a larger request fits.
        for (auto it = m_blocks.begin(); it != m_blocks.end();) {
            if (it->start + it->bytes == block || block + bytes == it->start) {
                block = std::min(block, it->start);
                bytes += it->bytes;
                m_spare -= it->bytes;
                it = m_blocks.erase(it);
            } else {
                ++it;
            }
        }
        if (m_blocks.size() >= maxBlocks) {
            munmap(block, bytes);
        } else {
            m_blocks.push_back({block, bytes});
            m_spare += bytes;
        }
        trim();
    }

private:
    struct Block {
        char* start;
        std::size_t bytes;
    };
    // What is kept stays below half of what is in use, plus a little for a terminal whose
    // tables are small: the process never holds much more than it uses, and gives everything
    // back once it uses nothing.
    static constexpr std::size_t slackBytes = 8 * pageBytes;
    // Kept blocks are searched whole at every request.
    static constexpr std::size_t maxBlocks = 64;

    std::size_t limit() const { return std::min(m_live, m_live / 2 + slackBytes); }

    void trim() noexcept {
        while (m_spare > limit() && !m_blocks.empty()) {
            // The largest goes first: fewer calls, and small blocks serve small requests.
            const auto largest = std::max_element(
                m_blocks.begin(), m_blocks.end(),
                [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
            const std::size_t excess = wholePages(m_spare - limit());
            if (largest->bytes <= excess) {
                munmap(largest->start, largest->bytes);
                m_spare -= largest->bytes;
                m_blocks.erase(largest);
            } else {
                largest->bytes -= excess;
                munmap(largest->start + largest->bytes, excess);
                m_spare -= excess;
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Block> m_blocks;
    std::size_t m_live = 0;
    std::size_t m_spare = 0;
};

// Never destroyed: blocks held by static objects may be given back after every static
// destructor.
Spares& spares() {
    static Spares* const instance = new Spares;
    return *instance;
}

// `bytes` fresh from the kernel, at a pageBytes boundary.
char* mapFresh(std::size_t bytes) {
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
    return reinterpret_cast<char*>(aligned);
}

// map(bytes), of which the caller overwrites the first `kept` bytes: only the rest is cleared.
char* mapZeroedFrom(std::size_t bytes, std::size_t kept) {
    if (char* const block = spares().take(bytes)) {
        std::memset(block + kept, 0, bytes - kept);
        return block;
    }
    char* const block = mapFresh(bytes);
    spares().taken(bytes);
    return block;
}

} // namespace

void* map(std::size_t bytes) {
    return mapZeroedFrom(bytes, 0);
}

void unmap(void* block, std::size_t bytes) noexcept {
    spares().give(static_cast<char*>(block), bytes);
}

void* grow(void* block, std::size_t bytes, std::size_t newBytes) {
    bytes = wholePages(bytes);
    newBytes = wholePages(newBytes);
    char* const grown = mapZeroedFrom(newBytes, bytes);
    // Moving the pages over the start of the new block keeps it aligned for huge pages, which a
    // move to wherever the kernel finds room would not.
    if (mremap(block, bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, grown) == MAP_FAILED) {
        std::memcpy(grown, block, bytes);
        unmap(block, bytes);
    } else {
        spares().gone(bytes);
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
