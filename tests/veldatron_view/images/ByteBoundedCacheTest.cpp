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

// What entries share is counted once, in the bound, for as long as its owner holds it; the owner
// hears of every entry that leaves, however it leaves, and lets the shared bytes go with the
// last entry that needs them.
TEST(ByteBoundedCache, SharedBytesCountInTheBoundUntilTheirLastEntryLeaves) {
    ByteBoundedCache<int, std::string> cache(100);
    std::string released;
    int sharers = 0;
    cache.onRelease([&](int key, std::string& value) {
        released += std::to_string(key) + value + " ";
        if (key < 10 && --sharers == 0) {
            cache.releaseShared(50); // the last of the entries below 10 is gone
        }
    });
    cache.holdShared(50);
    cache.put(1, "a", 20);
    cache.put(2, "b", 20);
    sharers = 2;
    EXPECT_EQ(cache.bytes(), 90u);
    cache.put(10, "c", 20); // 110: the least recently used goes
    EXPECT_EQ(keys(cache, {1, 2, 10}), "210");
    EXPECT_EQ(released, "1a ");
    EXPECT_EQ(cache.bytes(), 90u);
    cache.erase(2);
    EXPECT_EQ(released, "1a 2b ");
    EXPECT_EQ(cache.bytes(), 20u) << "the shared bytes went with their last entry";
    cache.put(10, "d", 30);
    EXPECT_EQ(released, "1a 2b 10c ") << "a value put again leaves";
    cache.put(11, "e", 30);
    cache.eraseRange(10, 11);
    EXPECT_EQ(released, "1a 2b 10c 10d 11e ");
    EXPECT_EQ(cache.bytes(), 0u);
}

} // namespace
