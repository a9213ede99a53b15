#include "HugePages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace veldatron {
namespace {

TEST(HugePages, ATableKeepsItsEntriesAsItGrowsPastAHugePageAndShrinksBack) {
    std::vector<uint64_t, hugepages::TableAllocator<uint64_t>> table(1000);
    std::iota(table.begin(), table.end(), 0);
    // Past 2 MiB, unevenly: the mapping is rounded up to whole pages.
    table.resize(hugepages::pageBytes / sizeof(uint64_t) * 3 / 2 + 7);
    if (hugepages::available) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % hugepages::pageBytes, 0u);
    }
    std::iota(table.begin() + 1000, table.end(), 1000);
    table.back() = 42;
    for (size_t i = 0; i + 1 < table.size(); ++i) {
        ASSERT_EQ(table[i], i);
    }
    table.resize(10);
    table.shrink_to_fit();
    EXPECT_EQ(table[9], 9u);
}

// Values a table adds read as zero wherever they are: in storage it wrote before and let go
// of, past a growth that moved its pages, and in storage just mapped.
TEST(HugePages, AGrowingTableKeepsItsValuesAndAddsZerosWhereverItWroteBefore) {
    constexpr size_t perPage = hugepages::pageBytes / sizeof(uint32_t);
    hugepages::Table<uint32_t> table;
    // One value at a time, from the global allocator's storage through several growths on
    // huge pages.
    for (uint32_t i = 0; i < 3 * perPage + 5; ++i) {
        ASSERT_EQ(table.emplace_back(), 0u) << i;
        table.back() = i + 1;
    }
    if (hugepages::available) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % hugepages::pageBytes, 0u);
    }
    for (size_t i = 0; i < table.size(); ++i) {
        ASSERT_EQ(table[i], i + 1) << i;
    }
    table.resize(10);
    table.resize(5 * perPage);
    EXPECT_EQ(table[9], 10u);
    for (size_t i = 10; i < table.size(); ++i) {
        ASSERT_EQ(table[i], 0u) << i;
    }
    table.back() = 1;
    table.assign(5 * perPage);
    EXPECT_EQ(table[9], 0u);
    EXPECT_EQ(table.back(), 0u);
    std::fill(table.begin(), table.end(), 7u);
    table.resize(perPage);
    table.resize(2 * perPage);
    EXPECT_EQ(table[perPage - 1], 7u);
    EXPECT_EQ(table[perPage], 0u);
    table.resize(3);
    table.shrink_to_fit();
    EXPECT_EQ(table.capacity(), 3u);
    EXPECT_EQ(table[2], 7u);
    hugepages::Table<uint32_t> moved(std::move(table));
    EXPECT_TRUE(table.empty());
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[0], 7u);
}

// A value whose size does not divide a huge page: the table's pages are rounded up to whole
// ones as it grows, one value or several at a time.
TEST(HugePages, ATableOfOddSizedValuesGrowsPastHugePages) {
    struct Triple {
        uint32_t a, b, c;
    };
    hugepages::Table<Triple> table;
    const size_t count = hugepages::pageBytes / sizeof(Triple) * 5 / 2;
    for (uint32_t i = 0; i < count; i += 4) {
        table.emplace_back() = Triple{i, i + 1, i + 2};
        Triple* const added = table.append(3);
        for (uint32_t k = 1; k <= 3; ++k) {
            added[k - 1] = Triple{i + k, i + k + 1, i + k + 2};
        }
    }
    ASSERT_GE(table.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(table[i].a + table[i].b + table[i].c, 3 * i + 3) << i;
    }
}

// Whether every page of the range is in memory: -1 where some of it is not mapped at all.
int resident(const void* block, size_t bytes) {
    const auto page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages(bytes / page);
    if (mincore(const_cast<void*>(block), bytes, pages.data()) != 0) {
        return errno == ENOMEM ? -1 : 0;
    }
    return std::all_of(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; });
}

// A block given back is not left for the kernel to clear again at the next first write: it is
// handed out again, in memory, reading as zeros like a fresh one.
TEST(HugePages, ABlockGivenBackIsHandedOutAgainInMemoryAndCleared) {
    const size_t bytes = 4 * hugepages::pageBytes;
    // In use beside it, so that what is given back is small next to what is in use.
    void* const held = hugepages::map(bytes);
    auto* const first = static_cast<unsigned char*>(hugepages::map(bytes));
    std::memset(first, 0xA5, bytes);
    hugepages::unmap(first, bytes);
    auto* const again = static_cast<unsigned char*>(hugepages::map(bytes));
    EXPECT_EQ(resident(again, bytes), 1);
    EXPECT_TRUE(std::all_of(again, again + bytes, [](unsigned char b) { return b == 0; }));
    // Half of it again: the rest is kept apart, and comes back cleared as well.
    hugepages::unmap(again, bytes);
    auto* const half = static_cast<unsigned char*>(hugepages::map(bytes / 2));
    auto* const otherHalf = static_cast<unsigned char*>(hugepages::map(bytes / 2));
    for (unsigned char* block : {half, otherHalf}) {
        EXPECT_EQ(resident(block, bytes / 2), 1);
        std::memset(block, 0x5A, bytes / 2);
    }
    hugepages::unmap(half, bytes / 2);
    hugepages::unmap(otherHalf, bytes / 2);
    hugepages::unmap(held, bytes);
}

// What is kept stays small next to what is in use: a large block given back while little else
// is in use goes back to the system.
TEST(HugePages, ALargeBlockGivenBackAloneIsUnmapped) {
    const size_t bytes = 64 * hugepages::pageBytes;
    auto* const block = static_cast<unsigned char*>(hugepages::map(bytes));
    std::memset(block, 1, bytes);
    hugepages::unmap(block, bytes);
    const unsigned char* const lastPage = block + bytes - hugepages::pageBytes;
    EXPECT_EQ(resident(lastPage, hugepages::pageBytes), -1);
}

TEST(HugePages, SmallTablesKeepTheirAlignment) {
    std::vector<char, hugepages::TableAllocator<char, 64>> table(100);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % 64, 0u);
}

} // namespace
} // namespace veldatron
