#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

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

// `bytes` (a multiple of pageBytes) of zeros at a pageBytes boundary, huge pages asked for
// (only a request: where they are off or none is free, the block is ordinary memory): pages a
// block given back left mapped where there are, else fresh ones. Throws std::bad_alloc when
// memory runs out.
void* map(std::size_t bytes);
// Gives back a block from map(bytes), with the same `bytes`: it stays mapped for the next map()
// while what is kept is small next to what is in use.
void unmap(void* block, std::size_t bytes) noexcept;
// Makes a block from allocateTable(bytes), one of the mapped() ones, `newBytes` long (the
// larger): its pages are moved to the new block, not copied, and what is added is zeros.
// Throws std::bad_alloc when memory runs out, leaving the block as it was.
void* grow(void* block, std::size_t bytes, std::size_t newBytes);

// Whether allocateTable() maps `bytes` on huge pages.
inline bool mapped(std::size_t bytes) {
    return available && bytes >= pageBytes;
}

inline std::size_t wholePages(std::size_t bytes) {
    return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

// Storage for a large table of T: from pageBytes on mapped on huge pages (rounded up to whole
// pages), below from the global allocator, aligned to `Alignment`.
void* allocateTable(std::size_t bytes, std::size_t alignment);
void freeTable(void* block, std::size_t bytes, std::size_t alignment) noexcept;

template <typename T, std::size_t Alignment = alignof(T)> struct TableAllocator {
    using value_type = T;
    template <typename U> struct rebind { using other = TableAllocator<U, Alignment>; };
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

// A growing array of plain values in allocateTable() storage, for the tables that grow with
// every new cluster. Where std::vector copies its values to a block twice as large, and has the
// kernel clear every page of it first, a table on huge pages moves its pages to the larger block;
// and values it adds where it never wrote since the block was mapped are left as the kernel's
// zeros rather than cleared again. A value-initialised T must be all zero bytes.
template <typename T> class Table {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Table() = default;
    // `count` values, all zero.
    explicit Table(std::size_t count) { assign(count); }
    Table(Table&& other) noexcept { swap(other); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { release(); }

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    T* data() { return m_data; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    T& back() { return m_data[m_size - 1]; }

    // New values are value-initialised.
    void resize(std::size_t count) {
        if (count > m_capacity) {
            reserve(std::max(count, 2 * m_capacity));
        }
        if (count > m_size) {
            std::memset(static_cast<void*>(m_data + m_size), 0,
                        (std::clamp(m_clean, m_size, count) - m_size) * sizeof(T));
        }
        m_clean = std::max(m_clean, count);
        m_size = count;
    }
    // Makes the table `count` values, all zero.
    void assign(std::size_t count) {
        m_size = 0;
        if (count > m_capacity) {
            // Nothing to keep: fresh storage, not the old moved.
            Table fresh;
            fresh.reserve(count);
            swap(fresh);
        }
        resize(count);
    }
    T& emplace_back() {
        if (m_size == m_capacity) {
            reserve(std::max<std::size_t>(1, 2 * m_capacity));
        }
        m_data[m_size] = T{};
        m_clean = std::max(m_clean, ++m_size);
        return back();
    }
    // Adds `count` values for the caller to write: they are not initialised.
    T* append(std::size_t count) {
        if (m_size + count > m_capacity) {
            reserve(std::max(m_size + count, 2 * m_capacity));
        }
        T* const added = m_data + m_size;
        m_size += count;
        m_clean = std::max(m_clean, m_size);
        return added;
    }
    void reserve(std::size_t count);
    void shrink_to_fit();
    void swap(Table& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_clean, other.m_clean);
    }

private:
    static std::size_t bytesFor(std::size_t count) { return count * sizeof(T); }
    void release() noexcept {
        if (m_data != nullptr) {
            freeTable(m_data, bytesFor(m_capacity), alignof(T));
        }
    }
    // Moves the values to storage for `count` (at least size()).
    void reallocate(std::size_t count);

    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    // From here on the storage was never written since it was mapped: it holds zeros.
    std::size_t m_clean = 0;
};

template <typename T> void Table<T>::reserve(std::size_t count) {
    if (count <= m_capacity) {
        return;
    }
    // Whole pages are mapped anyway: the table takes all of them.
    if (mapped(bytesFor(count))) {
        count = wholePages(bytesFor(count)) / sizeof(T);
    }
    if (m_data != nullptr && mapped(bytesFor(m_capacity))) {
        m_data = static_cast<T*>(grow(m_data, bytesFor(m_capacity), bytesFor(count)));
        m_capacity = count;
        return;
    }
    reallocate(count);
}

template <typename T> void Table<T>::shrink_to_fit() {
    if (m_size < m_capacity) {
        reallocate(m_size);
    }
}

template <typename T> void Table<T>::reallocate(std::size_t count) {
    T* const block =
        count == 0 ? nullptr : static_cast<T*>(allocateTable(bytesFor(count), alignof(T)));
    if (m_size != 0) {
        std::memcpy(static_cast<void*>(block), m_data, bytesFor(m_size));
    }
    release();
    m_data = block;
    m_capacity = count;
    // Mapped storage past the values copied is zeros, as map() gives it; the global allocator's
    // is not.
    m_clean = mapped(bytesFor(count)) ? m_size : count;
}

} // namespace veldatron::hugepages
