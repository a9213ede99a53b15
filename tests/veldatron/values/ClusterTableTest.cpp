#include "ClusterTable.h"

#include "IcuNormalForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace veldatron {
namespace {

TEST(ClusterTable, APrecomposedLetterAndAMarkJoinToTheCodeOfTheirNormalForm) {
    // é and a circumflex joins as x and a circumflex does, also with a second mark; a mark that
    // reorders with the marks such a letter holds, or composes with it, too: every canonically
    // equivalent spelling has the code of the NFC form, and reads back as that form.
    struct Case {
        const char* name;
        char32_t letter;
        std::vector<char32_t> marks;
    };
    const Case cases[] = {
        {"a letter and a mark", U'x', {0x0302}},
        {"é and a circumflex", 0x00E9, {0x0302}},
        {"é and an acute, blocked by its own", 0x00E9, {0x0301}},
        {"é and a mark below, which goes before its acute", 0x00E9, {0x0323}},
        {"ü and a macron, which composes", 0x00FC, {0x0304}},
        {"é, a circumflex and a mark below", 0x00E9, {0x0302, 0x0323}},
        {"é, a circumflex and a grave", 0x00E9, {0x0302, 0x0300}},
        {"e, a grave below and an acute, which composes to é", U'e', {0x0316, 0x0301}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClusterTable table(nullptr);
        table.join(U'x', 0x0301); // the letters learnt, and the marks' classes
        table.join(c.letter, 0x0301);
        std::u32string sent(1, c.letter);
        int32_t code = int32_t(c.letter);
        for (char32_t mark : c.marks) {
            code = table.join(code, mark);
            sent += mark;
        }
        // A cluster that composes to one scalar is held as it came, apart from that scalar's code.
        const std::u32string nfc = GraphemeClusters::nfc(sent);
        if (nfc.size() > 1) {
            int32_t nfcCode = int32_t(nfc[0]);
            for (size_t i = 1; i < nfc.size(); ++i) {
                nfcCode = table.join(nfcCode, nfc[i]);
            }
            EXPECT_EQ(code, nfcCode);
        }
        ASSERT_TRUE(table.find(code));
        EXPECT_EQ(GraphemeClusters::nfc(table.find(code)->text()), nfc);
    }
}

TEST(ClusterTable, JoinsReadBackAlikeInTablesOfEverySize) {
    // Without cells to mark nothing is reclaimed, so the codes grow past what the join map
    // keeps in a slot of its own; joins decided before, among and after them, and the map grown
    // again in between, all answer as first decided.
    ClusterTable table(nullptr);
    const int32_t early = table.join('e', 0x0301);
    EXPECT_EQ(table.join('a', 'b'), -1); // two letters are two clusters
    for (char32_t i = 0; i < 140000; ++i) {
        table.intern(std::u32string{char32_t(0x100 + i / 512), char32_t(0x100 + i % 512)});
    }
    const int32_t late = table.join(0x4E00, 0x0308);
    const int32_t later = table.join(late, 0x0301);
    std::vector<int32_t> lone;
    for (char32_t c = 0x1F300; c < 0x1F300 + 2000; ++c) {
        lone.push_back(table.scalar(c));
    }
    EXPECT_EQ(table.join('e', 0x0301), early);
    EXPECT_EQ(table.join('a', 'b'), -1);
    EXPECT_EQ(table.join(0x4E00, 0x0308), late);
    EXPECT_EQ(table.join(late, 0x0301), later);
    ASSERT_TRUE(table.find(later));
    EXPECT_EQ(table.find(later)->text(), U"\u4E00\u0308\u0301");
    for (char32_t c = 0x1F300; c < 0x1F300 + 2000; ++c) {
        ASSERT_EQ(table.scalar(c), lone[c - 0x1F300]);
        ASSERT_EQ(table.find(lone[c - 0x1F300])->text(), std::u32string(1, c));
    }
}

TEST(ClusterTable, ClustersInternedAgainFindTheirCodesAtEverySizeOfTheIndex) {
    // Past a quarter million slots the index is kept fuller, its probes run longer and a short
    // mark of the hash decides which entries are read: every cluster interned before, among and
    // after the rebuilds that grow it there is found again, as are canonically equivalent
    // spellings of one.
    ClusterTable table(nullptr);
    const auto text = [](uint32_t i) {
        return std::u32string{char32_t(0x4E00 + i % 20000), char32_t(0x0300 + i / 20000 % 112),
                              char32_t(0x0316 + i / 20000 / 112)};
    };
    std::vector<int32_t> codes;
    const uint32_t count = 300000;
    for (uint32_t i = 0; i < count; ++i) {
        codes.push_back(table.intern(text(i)));
        if ((i & (i - 1)) == 0 || i + 1 == count) {
            SCOPED_TRACE(i);
            for (uint32_t j = 0; j <= i; j += 1 + j / 64) {
                ASSERT_EQ(table.intern(text(j)), codes[j]);
            }
        }
    }
    // An ideograph with a mark below and one above, in either order, is one cluster.
    const int32_t ordered = table.intern(U"\u4E00\u0323\u0307");
    EXPECT_EQ(table.intern(U"\u4E00\u0307\u0323"), ordered);
    EXPECT_EQ(table.find(ordered)->text(), U"\u4E00\u0323\u0307");
}

TEST(ClusterTable, ClustersShareACodeExactlyWhereTheyAreCanonicallyEquivalent) {
    // Clusters of a few letters and marks, many of them alike up to canonical equivalence:
    // letters that decompose or compose with the marks, a singleton, Hangul, an ideograph;
    // marks of one class and of several, marks that decompose, and clusters longer than a cell
    // holds. Two clusters share a code exactly where ICU gives them one NFC form, whether
    // interned whole or joined a scalar at a time, and the code reads back as that form.
    const char32_t starters[] = {'a', 'r', 'o', 0x00E9, 0x1E5B, 0x00C5, 0x212B, 0x0391,
                                 0xAC00, 0x1100, 0x4E00, 0x1F600};
    const char32_t marks[] = {0x0300, 0x0301, 0x0304, 0x0308, 0x0323, 0x0316, 0x031B,
                              0x0340, 0x0344, 0x0345, 0x0338, 0x1161, 0x11A8, 0x034F};
    std::mt19937 random(23);
    ClusterTable table(nullptr);
    std::map<std::u32string, int32_t> byNfc;
    std::map<int32_t, std::u32string> nfcByCode;
    for (int i = 0; i < 60000; ++i) {
        std::u32string text(1, starters[random() % std::size(starters)]);
        const size_t count = random() % 16 == 0 ? 28 + random() % 12 : random() % 5;
        for (size_t k = 0; k < count; ++k) {
            text += marks[random() % (k < 4 ? std::size(marks) : 8)];
        }
        const std::u32string nfc = testing::icuNfc(text);
        if (text.size() == 1) {
            continue; // a lone scalar is its own code
        }
        const int32_t code = table.intern(text);
        // Joined a scalar at a time, where each joins, it is the same cluster.
        int32_t joined = int32_t(text[0]);
        for (size_t k = 1; k < text.size() && joined >= 0; ++k) {
            joined = table.join(joined, text[k]);
        }
        ASSERT_TRUE(joined < 0 || joined == code) << i;
        const auto [known, isNew] = byNfc.try_emplace(nfc, code);
        ASSERT_EQ(code, known->second) << i;
        const auto [named, isNewCode] = nfcByCode.try_emplace(code, nfc);
        ASSERT_EQ(named->second, nfc) << i; // no other cluster has the code
        ASSERT_TRUE(table.find(code));
        ASSERT_EQ(GraphemeClusters::nfc(table.find(code)->text()), nfc) << i;
    }
}

TEST(ClusterTable, ALetterWithOneOrTwoMarksWrittenAgainHasTheCodeItsTextInterns) {
    // Letters of several scripts with one or two marks, written as the print path writes them
    // (joinWriting() a mark at a time, finishWriting() when the cell is done), each many times:
    // the first decides the joins, the later ones are answered from what was kept (a letter's
    // row, a spelt code's marks, the map, a cluster followed in a larger table). Every time
    // the code is the one the cluster's text interns, and reads back as that text does.
    const char32_t letters[] = {'a',    'e',    0x00E9, 0x03B1, 0x0438, 0x05E9, 0x05D1,
                                0x0628, 0x0644, 0x0915, 0x0E01, 0x4E00, 0xAC00};
    const char32_t marks[] = {0x0301, 0x0323, 0x0308, 0x0327, 0x064E, 0x0651, 0x0650,
                              0x05B8, 0x05BC, 0x05C1, 0x093F, 0x0E31, 0x0489, 0xE0100};
    for (const uint32_t heldBefore : {0u, 2 * uint32_t(ClusterTable::chainedClustersBelow)}) {
        SCOPED_TRACE(::testing::Message() << heldBefore << " clusters held before");
        ClusterTable table(nullptr);
        for (uint32_t i = 0; i < heldBefore; ++i) {
            table.intern(std::u32string{char32_t(0x5E00 + i % 20000), char32_t(0x0300 + i / 20000),
                                        char32_t(0x0316)});
        }
        std::mt19937 random(41);
        // Few enough clusters that each comes again many times.
        std::vector<std::u32string> vocabulary;
        for (int i = 0; i < 300; ++i) {
            std::u32string text(1, letters[random() % std::size(letters)]);
            for (unsigned k = random() % 2; k < 2; ++k) {
                text += marks[random() % std::size(marks)];
            }
            vocabulary.push_back(text);
        }
        for (int i = 0; i < 6000; ++i) {
            const std::u32string& text = vocabulary[random() % vocabulary.size()];
            int32_t code = int32_t(text[0]);
            for (size_t k = 1; k < text.size(); ++k) {
                code = table.joinWriting(code, text[k]);
                ASSERT_GE(code, 0) << i;
            }
            if (code == ClusterTable::writingCode) {
                code = table.finishWriting();
            }
            ASSERT_EQ(code, table.intern(text)) << i;
            ASSERT_TRUE(table.find(code)) << i;
            ASSERT_EQ(testing::icuNfc(std::u32string(table.find(code)->text())),
                      testing::icuNfc(text))
                << i;
        }
    }
}

TEST(ClusterTable, JoinsAskedAgainAreFoundAtEverySizeOfTheMap) {
    // Lone scalars and pairs that join nothing, scattered so that buckets fill and continue in
    // the next (consecutive keys spread evenly over the map, and none did), asked again every
    // few keys as the map fills and grows: each answers as first decided.
    ClusterTable table(nullptr);
    std::mt19937 random(7);
    std::vector<std::pair<uint64_t, int32_t>> asked;
    for (int i = 0; i < 3000; ++i) {
        const auto scalar = char32_t(0x10000 + random() % 0x100000);
        asked.emplace_back(scalar, table.scalar(scalar));
        ASSERT_EQ(table.find(asked.back().second)->text(), std::u32string(1, scalar));
        const auto letter = int32_t('A' + random() % 58);
        const auto ideograph = char32_t(0x4E00 + random() % 20000);
        ASSERT_EQ(table.join(letter, ideograph), -1); // two clusters
        asked.emplace_back(uint64_t(letter) << 32 | ideograph, -1);
        if (i % 16 == 15) {
            SCOPED_TRACE(i);
            for (const auto& [pair, code] : asked) {
                ASSERT_EQ(table.join(int32_t(pair >> 32), char32_t(pair)), code);
            }
        }
    }
}

TEST(ClusterTable, AClusterBeingWrittenKeepsItsTextThroughAReclaim) {
    // A table whose owner holds no cell: every reclaim frees every cluster. A cluster is being
    // written, following one that came before, when other clusters interned meanwhile reclaim
    // them all: it goes on from its own text, and is interned as it was written.
    size_t reclaims = 0;
    ClusterTable table([&](ClusterTable&) {
        ++reclaims;
        return size_t(0);
    });
    // Enough clusters held that one that comes again is followed.
    for (uint32_t i = 0; i < ClusterTable::chainedClustersBelow; ++i) {
        table.intern(std::u32string{char32_t(0x6E00 + i % 20000), char32_t(0x0300 + i / 20000)});
    }
    const std::u32string family = U"\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const auto write = [&](size_t scalars) {
        int32_t code = table.scalar(family[0]);
        for (size_t k = 1; k < scalars; ++k) {
            code = table.joinWriting(code, family[k]);
        }
        return code;
    };
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(write(family.size()), ClusterTable::writingCode);
        table.finishWriting();
    }
    ASSERT_EQ(write(3), ClusterTable::writingCode);
    for (uint32_t i = 0; i < ClusterTable::minimumSweepSize + 10; ++i) {
        table.intern(std::u32string{char32_t(0x4E00 + i % 20000), char32_t(0x0300 + i / 20000)});
    }
    ASSERT_GT(reclaims, 0u);
    // A join of the cluster being written from elsewhere reclaims too.
    const size_t before = reclaims;
    for (uint32_t i = 0; i < ClusterTable::minimumSweepSize + 10; ++i) {
        table.join(ClusterTable::writingCode, char32_t(0x0300 + i % 0x70));
        table.intern(std::u32string{char32_t(0x5E00 + i % 20000), char32_t(0x0300 + i / 20000)});
    }
    ASSERT_GT(reclaims, before);
    EXPECT_EQ(table.joinWriting(ClusterTable::writingCode, family[3]), ClusterTable::writingCode);
    EXPECT_EQ(table.joinWriting(ClusterTable::writingCode, family[4]), ClusterTable::writingCode);
    const int32_t code = table.finishWriting();
    ASSERT_TRUE(table.find(code));
    EXPECT_EQ(table.find(code)->text(), family);
}

TEST(ClusterTable, ClustersKeptThroughReclaimsReadBackWhereverTheFreedOnesWere) {
    // Clusters too long to keep in place, reclaimed four times: the owner's cells keep every
    // one, then the older ones and a few of those after, then no new one, then a few of the
    // newest. The texts freed so begin nowhere, in the middle, near the end and at the start of
    // those held. Every cluster kept reads back and is found again.
    const auto text = [](uint32_t i) {
        return std::u32string{char32_t(0x4E00 + i % 20000), char32_t(0x0300 + i / 20000 % 112),
                              char32_t(0x0301), char32_t(0x0302)};
    };
    const std::vector<std::function<bool(uint32_t)>> rounds{
        [](uint32_t) { return true; },
        [](uint32_t i) { return i < 50000 || i % 7 == 0; },
        // Frees only clusters interned since the last reclaim.
        [](uint32_t i) { return i < 50000 || i % 7 == 0; },
        [](uint32_t i) { return i % 7 == 0 && i >= 150000; },
    };
    std::vector<int32_t> codes;
    size_t reclaims = 0;
    ClusterTable table([&](ClusterTable& marking) {
        for (uint32_t i = 0; i < codes.size(); ++i) {
            if (rounds.at(reclaims)(i)) {
                marking.mark(codes[i]);
            }
        }
        ++reclaims;
        return codes.size();
    });
    uint32_t next = 0;
    for (size_t round = 0; round < rounds.size(); ++round) {
        SCOPED_TRACE(round);
        const auto& keeps = rounds[round];
        while (reclaims == round) {
            codes.push_back(table.intern(text(next++)));
        }
        for (uint32_t i = 0; i < codes.size(); ++i) {
            if (keeps(i) || i + 1 == codes.size()) {
                ASSERT_EQ(table.find(codes[i])->text(), text(i)) << i;
                ASSERT_EQ(table.intern(text(i)), codes[i]) << i;
            }
        }
    }
}

TEST(ClusterTable, HoldsAtMostAMultipleOfWhatItsOwnerCanShow) {
    // The owner's cells, 16,384 of them, keep a few clusters; streams of clusters and pairs no
    // cell keeps pass through. What the table holds stays within four clusters a cell (never
    // fewer than a reclaim waits for) and eight joins for each cluster it may hold, whatever
    // comes; the clusters kept keep their codes and texts.
    const size_t cells = 16384;
    std::vector<std::pair<int32_t, std::u32string>> kept;
    ClusterTable table([&](ClusterTable& marking) {
        for (const auto& [code, text] : kept) {
            marking.mark(code);
        }
        return cells;
    });
    const size_t clusters = std::max(ClusterTable::minimumSweepSize, 4 * cells);
    const size_t joins = 8 * clusters;
    // Distinct clusters, one in a thousand kept by a cell.
    for (uint32_t i = 0; i < 3 * clusters; ++i) {
        const std::u32string text{char32_t(0x4E00 + i % 20000), char32_t(0x0300 + i / 20000 % 112),
                                  char32_t(0x0316 + i / 20000 / 112)};
        const int32_t code = table.intern(text);
        if (i % 1000 == 0) {
            kept.emplace_back(code, text);
        }
        ASSERT_LE(table.size(), clusters) << i;
    }
    // Pairs that join nothing, each decided once.
    for (uint32_t i = 0; i < joins + joins / 4; ++i) {
        ASSERT_EQ(table.join(int32_t('A' + i % 58), char32_t(0x4E00 + i / 58)), -1);
        if (i % 4096 == 0) {
            ASSERT_LE(table.joinCount(), joins) << i;
        }
    }
    EXPECT_LE(table.joinCount(), joins);
    for (const auto& [code, text] : kept) {
        ASSERT_TRUE(table.find(code));
        ASSERT_EQ(table.find(code)->text(), text);
    }
}

} // namespace
} // namespace veldatron
