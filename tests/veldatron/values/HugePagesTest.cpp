#include "HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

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

TEST(HugePages, SmallTablesKeepTheirAlignment) {
    std::vector<char, hugepages::TableAllocator<char, 64>> table(100);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table.data()) % 64, 0u);
}

} // namespace
} // namespace veldatron
