// The byte-bounded cache of the renderers' pictures: the least recently used go first, and the
// bytes kept never pass the bound but for one value larger than it.

#include "ByteBoundedCache.h"

#include <gtest/gtest.h>

#include <string>

using namespace veldatron;

namespace {

// The keys kept, most recently used first.
std::string keys(ByteBoundedCache<int, std::string>& cache, std::initializer_list<int> probe) {
    std::string out;
    for (int key : probe) {
        if (cache.find(key) != nullptr) {
            out += std::to_string(key);
        }
    }
    return out;
}

TEST(ByteBoundedCache, TheLeastRecentlyUsedGoFirst) {
    ByteBoundedCache<int, std::string> cache(100);
    cache.put(1, "one", 40);
    cache.put(2, "two", 40);
    ASSERT_NE(cache.find(1), nullptr); // 1 is now used more recently than 2
    cache.put(3, "three", 40);
    EXPECT_EQ(keys(cache, {1, 2, 3}), "13");
    EXPECT_EQ(cache.bytes(), 80u);

    cache.put(1, "uno", 30); // a key put again replaces its value and its bytes
    EXPECT_EQ(*cache.find(1), "uno");
    EXPECT_EQ(cache.bytes(), 70u);

    cache.put(4, "huge", 500);
    EXPECT_EQ(keys(cache, {1, 3, 4}), "4") << "one value over the bound is kept alone";
    EXPECT_EQ(cache.bytes(), 500u);
    cache.put(5, "five", 10);
    EXPECT_EQ(keys(cache, {4, 5}), "5");

    cache.put(6, "six", 10);
    cache.eraseIf([](int key, const std::string&) { return key == 5; });
    EXPECT_EQ(keys(cache, {5, 6}), "6");
    EXPECT_EQ(cache.bytes(), 10u);
    EXPECT_EQ(cache.size(), 1u);
}

} // namespace
