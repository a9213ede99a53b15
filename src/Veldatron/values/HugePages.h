#pragma once

#include <cstddef>

namespace veldatron::hugepages {

// Memory the terminal reads at random, a little for every character printed (the rows of a
// long scrollback, the interned clusters and their index), is asked to be backed by 2 MiB pages:
// with 4 KiB pages each read far from the caches also misses the address translation, which in
// a virtual machine costs as much again.

inline constexpr std::size_t pageBytes = std::size_t(2) << 20;

// A sanitizer build must see every block on its own: there, memory comes from the global
// allocator only.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool available = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool available = false;
#else
inline constexpr bool available = true;
#endif
#else
inline constexpr bool available = true;
#endif

// `bytes` (a multiple of pageBytes) mapped at a pageBytes boundary, huge pages asked for (only
// a request: where they are off or none is free, the block is ordinary memory). Throws
// std::bad_alloc when memory runs out.
void* map(std::size_t bytes);
// Gives back a block from map(bytes), with the same `bytes`.
void unmap(void* block, std::size_t bytes) noexcept;

// Storage for a large table of T: from pageBytes on mapped on huge pages (rounded up to whole
// pages), below from the global allocator, aligned to `Alignment`.
void* allocateTable(std::size_t bytes, std::size_t alignment);
void freeTable(void* block, std::size_t bytes, std::size_t alignment) noexcept;

template <typename T, std::size_t Alignment = alignof(T)> struct TableAllocator {
    using value_type = T;
    template <typename U> struct rebind {
        using other = TableAllocator<U, Alignment>;
    };
    TableAllocator() = default;
    template <typename U> TableAllocator(const TableAllocator<U, Alignment>&) {}
    T* allocate(std::size_t count) {
        return static_cast<T*>(allocateTable(count * sizeof(T), Alignment));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        freeTable(block, count * sizeof(T), Alignment);
    }
    bool operator==(const TableAllocator&) const = default;
};

} // namespace veldatron::hugepages
