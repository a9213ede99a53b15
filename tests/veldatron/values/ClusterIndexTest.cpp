#include "ClusterIndex.h"

#include "GraphemeClusters.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace veldatron {
namespace {

// Clusters too long to keep in their entries (an ideograph and seven marks), reclaimed round
// after round as a terminal's table is: the texts the index keeps for them stay what the
// clusters still held take, whichever were freed. Clusters freed at the end of the entries (the
// newest ones, or all of them once the screens are cleared) go with their entries: a text left
// behind there would grow the table at every reclaim, without bound, while the count of
// clusters held looked right.
TEST(ClusterIndex, TheTextsOfLongClustersGoWithTheClustersFreed) {
    struct Case {
        const char* name;
        // Whether the cluster added `serial`-th (from 0) is still shown after `round`.
        std::function<bool(uint32_t serial, uint32_t round)> kept;
    };
    constexpr uint32_t perRound = 4000;
    const Case cases[] = {
        {"the first ones kept, every newer one freed",
         [](uint32_t serial, uint32_t) { return serial < perRound; }},
        {"every one freed, as after a clear", [](uint32_t, uint32_t) { return false; }},
        {"the newest kept until the next round",
         [](uint32_t serial, uint32_t round) { return serial / perRound == round; }},
        {"every third kept, the rest freed wherever they are",
         [](uint32_t serial, uint32_t) { return serial % 3 == 0; }},
    };
    const auto text = [](uint32_t serial) {
        std::u32string cluster(1, char32_t(0x4E00 + serial % 20000));
        for (uint32_t k = 0; k < 7; ++k) {
            cluster += char32_t(0x0300 + (serial / 20000 + k) % 0x30);
        }
        return cluster;
    };
    // Each case on its own: a failure stops only its rounds.
    const auto reclaimRounds = [&](const Case& c) {
        ClusterIndex index;
        // Entry index -> the serial of the cluster it holds.
        std::map<size_t, uint32_t> held;
        uint32_t serial = 0;
        for (uint32_t round = 0; round < 12; ++round) {
            for (uint32_t i = 0; i < perRound; ++i, ++serial) {
                const std::u32string cluster = text(serial);
                const int32_t code =
                    index.add(cluster, GraphemeClusters::canonicalKey(cluster).hash, true, false);
                ASSERT_TRUE(index.holds(code));
                held[size_t(code - CharData::firstInternedCode)] = serial;
            }
            index.keepOnly(
                [&](size_t i) {
                    const auto found = held.find(i);
                    return found != held.end() && c.kept(found->second, round);
                },
                perRound);
            index.rebuildIndex(2 * perRound);
            size_t textWords = 0;
            for (auto it = held.begin(); it != held.end();) {
                if (!c.kept(it->second, round)) {
                    it = held.erase(it);
                    continue;
                }
                // Each text after its entry's index and its length.
                textWords += 2 + text(it->second).size();
                ClusterIndex::Scratch scratch;
                const auto code = int32_t(it->first) + CharData::firstInternedCode;
                ASSERT_EQ(index.text(code, scratch), text(it->second)) << it->second;
                ++it;
            }
            ASSERT_EQ(index.size(), held.size()) << "round " << round;
            ASSERT_LE(index.mark().texts, textWords) << "round " << round;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reclaimRounds(c);
    }
}

} // namespace
} // namespace veldatron
