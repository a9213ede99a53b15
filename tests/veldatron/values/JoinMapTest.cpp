#include "JoinMap.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace veldatron {
namespace {

// A letter's row answers a letter and a mark before the map is asked, so it must say what the
// map holds, whatever wrote it: a join put or put again, a note, kept marks, the map grown,
// emptied or thinned by a reclaim. A row left with a code the map dropped would give a code that
// may have been freed and handed to another cluster since; only the spelt code of a kept mark
// (which names no cluster that could be freed) stands there without a join.
TEST(JoinMap, LettersRowsSayWhatTheMapHolds) {
    JoinMap joins;
    std::mt19937 random(17);
    const char32_t letters[] = {U'a', U'e', U'q', 0x00E9, 0x03B1, 0x0436};
    // Marks some letters keep, whose joins the map never holds (a code spells them).
    std::array<SpeltLetters::Marks, std::size(letters)> kept;
    for (size_t l = 0; l < 3; ++l) {
        for (int i = 0; i < 10; ++i) {
            kept[l].add(int32_t(random() % SpeltCluster::markCount));
        }
        joins.keepMarks(letters[l], kept[l]);
    }
    const auto code = [&]() -> int32_t {
        switch (random() % 4) {
        case 0:
            return -1; // the two are no cluster
        case 1:
            return JoinMap::noteCode + CharData::firstInternedCode + int32_t(random() % 1000);
        default:
            return CharData::firstInternedCode + int32_t(random() % 100000);
        }
    };
    const auto check = [&](int step) {
        for (size_t l = 0; l < std::size(letters); ++l) {
            const auto letter = int32_t(letters[l]);
            for (int32_t m = 0; m < SpeltCluster::markCount; ++m) {
                const auto where = [&] {
                    return ::testing::Message()
                           << "step " << step << ", letter " << letter << ", mark " << m;
                };
                const int32_t row = joins.letterJoin(letter, m);
                if (kept[l].has(m)) {
                    const std::u32string spelt{char32_t(letter), SpeltCluster::mark(m)};
                    ASSERT_EQ(row, SpeltCluster::ofNfc(spelt)->code()) << where();
                    continue;
                }
                const std::optional<int32_t> held =
                    joins.find(JoinMap::key(letter, SpeltCluster::mark(m)));
                ASSERT_EQ(row, held && *held < JoinMap::noteCode ? *held : 0) << where();
            }
        }
    };
    for (int step = 0; step < 6000; ++step) {
        const unsigned kind = random() % 100;
        if (kind < 50) {
            const size_t l = random() % std::size(letters);
            const auto m = int32_t(random() % SpeltCluster::markCount);
            if (!kept[l].has(m)) {
                joins.put(JoinMap::key(int32_t(letters[l]), SpeltCluster::mark(m)), code());
            }
        } else if (kind < 92) {
            // Other joins, enough of them that the map grows again and again.
            for (int i = 0; i < 20; ++i) {
                joins.put(JoinMap::key(CharData::firstInternedCode + int32_t(random() % 200000),
                                       char32_t(0x0300 + random() % 0x70)),
                          code());
            }
        } else if (kind < 99) {
            // A reclaim keeps the joins whose codes are still held.
            const int32_t freedBelow = CharData::firstInternedCode + int32_t(random() % 100000);
            joins.retain([&](uint64_t, int32_t held) {
                const int32_t cluster = held < JoinMap::noteCode ? held : held - JoinMap::noteCode;
                return cluster < CharData::firstInternedCode || cluster >= freedBelow;
            });
        } else {
            joins.clear();
        }
        if (step % 10 == 0 || kind >= 92) {
            check(step);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    EXPECT_GT(joins.size(), 0u);
}

// A map answers a key it does not hold from a filter before its slots: whatever grew, thinned or
// emptied it, every join put is found, with its last code, and no other.
TEST(JoinMap, FindsEveryJoinPutAndNoOtherAsItGrowsAndShrinks) {
    JoinMap joins;
    std::unordered_map<uint64_t, int32_t> held;
    std::mt19937 random(29);
    const auto someKey = [&] {
        return JoinMap::key(CharData::firstInternedCode + int32_t(random() % 400000),
                            char32_t(0x0300 + random() % 0x70));
    };
    const auto check = [&](const char* after) {
        ASSERT_EQ(joins.size(), held.size()) << after;
        for (const auto& [key, code] : held) {
            ASSERT_TRUE(joins.mayHold(key)) << after;
            ASSERT_EQ(joins.find(key), std::optional(code)) << after;
        }
        for (int i = 0; i < 20000; ++i) {
            const uint64_t key = someKey();
            if (!held.contains(key)) {
                ASSERT_EQ(joins.find(key), std::nullopt) << after;
            }
        }
    };
    // Up to a map far past the size from which it keeps fewer slots per join, in steps.
    for (const size_t target : {1000, 5000, 40000, 150000}) {
        while (held.size() < target) {
            const uint64_t key = someKey();
            const auto code = CharData::firstInternedCode + int32_t(random() % 1000000);
            joins.put(key, code);
            held[key] = code;
        }
        // Some put again with another code.
        for (auto& [key, code] : held) {
            if (random() % 8 == 0) {
                code = -1;
                joins.put(key, code);
            }
        }
        check("growing");
    }
    // A reclaim that keeps a few: the map shrinks to a small one, then grows again.
    joins.retain([](uint64_t key, int32_t) { return key % 64 == 0; });
    std::erase_if(held, [](const auto& join) { return join.first % 64 != 0; });
    check("thinned");
    for (int i = 0; i < 60000; ++i) {
        const uint64_t key = someKey();
        joins.put(key, CharData::firstInternedCode);
        held[key] = CharData::firstInternedCode;
    }
    check("grown again");
    joins.clear();
    held.clear();
    check("emptied");
}

} // namespace
} // namespace veldatron
