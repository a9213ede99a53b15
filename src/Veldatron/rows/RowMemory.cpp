#include "RowMemory.h"

#include "HugePages.h"

#include <array>
#include <bit>
#include <cstdint>
#include <mutex>
#include <new>

namespace veldatron::rowmemory {
namespace {

constexpr bool pooled = hugepages::available;
constexpr std::size_t chunkBytes = hugepages::pageBytes;
// Sizes up to 4 KiB in steps of 64 bytes (a row of up to 256 cells), then powers of two up to
// 64 KiB (4,096 cells).
constexpr std::size_t stepBytes = 64;
constexpr std::size_t stepLimit = 4096;
constexpr std::size_t largest = 64 * 1024;
constexpr std::size_t stepClasses = stepLimit / stepBytes;
constexpr std::size_t classCount = stepClasses + 4;

std::size_t classOf(std::size_t bytes) {
    if (bytes <= stepLimit) {
        return (bytes + stepBytes - 1) / stepBytes - 1;
    }
    // 4 KiB + 1 ... 8 KiB is the first power-of-two class.
    return stepClasses + std::size_t(std::bit_width(bytes - 1)) - 13;
}

std::size_t bytesOf(std::size_t sizeClass) {
    return sizeClass < stepClasses ? (sizeClass + 1) * stepBytes
                                   : std::size_t(1) << (sizeClass - stepClasses + 13);
}

struct FreeBlock {
    FreeBlock* next;
};

// Each chunk serves one size; its first block's worth of bytes holds this record. A chunk is
// found from any of its blocks by rounding the address down to the chunk size.
struct Chunk {
    Chunk* prev = nullptr; // among the chunks of its size that have room
    Chunk* next = nullptr;
    FreeBlock* free = nullptr;
    char* unused = nullptr; // blocks never handed out start here
    char* end = nullptr;
    std::size_t live = 0;
    std::size_t sizeClass = 0;
    bool hasRoom = false;
};
static_assert(sizeof(Chunk) <= stepBytes);

class Pool {
public:
    void* allocate(std::size_t bytes) {
        const std::size_t sizeClass = classOf(bytes);
        const std::size_t size = bytesOf(sizeClass);
        const std::lock_guard lock(m_mutex);
        Chunk* chunk = m_withRoom[sizeClass];
        if (chunk == nullptr) {
            chunk = newChunk(sizeClass);
            link(chunk);
        }
        void* block;
        if (chunk->free != nullptr) {
            block = chunk->free;
            chunk->free = chunk->free->next;
        } else {
            block = chunk->unused;
            chunk->unused += size;
        }
        ++chunk->live;
        if (chunk->free == nullptr && std::size_t(chunk->end - chunk->unused) < size) {
            unlink(chunk);
        }
        return block;
    }

    void release(void* block) {
        Chunk* const chunk = chunkOf(block);
        const std::lock_guard lock(m_mutex);
        chunk->free = new (block) FreeBlock{chunk->free};
        --chunk->live;
        if (!chunk->hasRoom) {
            link(chunk);
        }
        // An empty chunk goes back to the system unless it is the only one of its size with
        // room: a row made and dropped over and over would otherwise map and unmap each time.
        if (chunk->live == 0 && (chunk->prev != nullptr || chunk->next != nullptr)) {
            unlink(chunk);
            hugepages::unmap(chunk, chunkBytes);
        }
    }

private:
    static Chunk* chunkOf(void* block) {
        return reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(chunkBytes - 1));
    }

    static Chunk* newChunk(std::size_t sizeClass) {
        // Mapped on a chunk boundary, as chunkOf needs.
        char* const block = static_cast<char*>(hugepages::map(chunkBytes));
        auto* const chunk = new (block) Chunk;
        // The record takes the first block (a whole one, so every block keeps its alignment).
        chunk->unused = block + bytesOf(sizeClass);
        chunk->end = block + chunkBytes;
        chunk->sizeClass = sizeClass;
        return chunk;
    }

    void link(Chunk* chunk) {
        Chunk*& head = m_withRoom[chunk->sizeClass];
        chunk->prev = nullptr;
        chunk->next = head;
        if (head != nullptr) {
            head->prev = chunk;
        }
        head = chunk;
        chunk->hasRoom = true;
    }

    void unlink(Chunk* chunk) {
        if (chunk->prev != nullptr) {
            chunk->prev->next = chunk->next;
        } else {
            m_withRoom[chunk->sizeClass] = chunk->next;
        }
        if (chunk->next != nullptr) {
            chunk->next->prev = chunk->prev;
        }
        chunk->prev = chunk->next = nullptr;
        chunk->hasRoom = false;
    }

    std::mutex m_mutex;
    std::array<Chunk*, classCount> m_withRoom{};
};

// Never destroyed: rows held by static objects may be released after every static destructor.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

} // namespace

void* allocate(std::size_t bytes) {
    if (!pooled || bytes > largest) {
        return ::operator new(bytes, std::align_val_t{alignment});
    }
    return pool().allocate(bytes);
}

void release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) {
        return;
    }
    if (!pooled || bytes > largest) {
        ::operator delete(block, std::align_val_t{alignment});
        return;
    }
    pool().release(block);
}

} // namespace veldatron::rowmemory
