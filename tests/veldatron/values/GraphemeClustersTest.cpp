#include "ClusterTable.h"
#include "GraphemeClusters.h"
#include "IcuNormalForms.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace veldatron {
namespace {

using testing::icuNfc;
using testing::icuNfd;

std::string hex(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, "%s%04X", out.empty() ? "" : " ", unsigned(c));
        out += buffer;
    }
    return out;
}

TEST(GraphemeClustersNfc, AgreesWithIcuOnClustersOfEveryShape) {
    const std::vector<std::u32string> cases = {
        U"e\u0301",                    // composes
        U"\u00E9",                     // composed already
        U"e\u0301\u0302",              // ế: composes twice
        U"a\u0323\u0302",              // ậ: below then above, both compose
        U"a\u0302\u0323",              // ậ from marks out of canonical order
        U"a\u0301\u0301",              // the second acute is blocked by the first
        U"a\u0308\u0301",              // ä then an acute that composes with nothing after it
        U"o\u031B\u0301",              // ớ: horn (class 216) then acute
        U"a\u0316\u0301",              // a mark below that composes with nothing, then acute
        U"\u0391\u0313\u0301",         // Greek capital alpha with psili and oxia
        U"\u0438\u0306",               // й: Cyrillic short i
        U"e\u0344",                    // a mark that decomposes
        U"\u00E9\u0323",               // a composed letter and a mark below that reorders
        U"\u1E9B\u0323",               // long s with dot above, then dot below
        U"\u212B",                     // a singleton that decomposes to Å
        U"\u1100\u1161\u11A8",         // Hangul jamo compose to a syllable
        U"\uAC00\u11A8",               // an LV syllable and a trailing consonant
        U"\u0915\u093C",               // Devanagari nukta: an exclusion, stays apart
        U"\u0B47\u0B3E",               // Oriya two-part vowel composes from two starters
        U"\U0001F468\u200D\U0001F469", // an emoji sequence stays as it is
        U"\u2764\uFE0F",               // a variation sequence stays as it is
        U"x\u0301\u0302\u0303\u0304\u0305\u0306\u0307\u0308\u0309", // longer than the short path
        U"\u0301",                     // a lone mark
        U"\u0301e",                    // a mark before its letter
    };
    for (const std::u32string& text : cases) {
        EXPECT_EQ(hex(GraphemeClusters::nfc(text)), hex(icuNfc(text))) << hex(text);
    }
}

TEST(GraphemeClustersNfc, AgreesWithIcuOnLettersWithTwoMarks) {
    // Letters of the scripts whose marks compose, with any two marks of the combining block in
    // either order: the short path reorders and composes them itself.
    std::vector<char32_t> letters;
    for (char32_t c = 'A'; c <= 'z'; ++c) {
        letters.push_back(c);
    }
    for (char32_t c = 0x0391; c <= 0x03C9; ++c) {
        letters.push_back(c);
    }
    for (char32_t c = 0x0410; c <= 0x044F; ++c) {
        letters.push_back(c);
    }
    std::mt19937 random(57);
    for (int i = 0; i < 40000; ++i) {
        const std::u32string text{letters[random() % letters.size()],
                                  char32_t(0x0300 + random() % 0x70),
                                  char32_t(0x0300 + random() % 0x70)};
        ASSERT_EQ(hex(GraphemeClusters::nfc(text)), hex(icuNfc(text))) << hex(text);
    }
}

TEST(GraphemeClustersNfc, AgreesWithIcuOnLongClusters) {
    // Letters, some that decompose, with up to 31 marks of the combining block in any order:
    // marks that decompose themselves (into one mark or two), the grapheme joiner (of class 0,
    // which keeps the marks on either side apart), marks of other blocks and classes; and emoji
    // sequences beyond the first plane.
    const char32_t letters[] = {'a', 'E', 'o', 'u', 0x00E9, 0x00C5, 0x03B1, 0x0438, 0x4E00};
    const char32_t others[] = {0x034F, 0x0344, 0x0F73, 0x05B0, 0x0591, 0x1DC0, 0x20D0, 0x093C};
    std::mt19937 random(31);
    for (int i = 0; i < 20000; ++i) {
        std::u32string text(1, letters[random() % std::size(letters)]);
        for (size_t k = 0, n = 1 + random() % 31; k < n; ++k) {
            text += random() % 8 == 0 ? others[random() % std::size(others)]
                                      : char32_t(0x0300 + random() % 0x70);
        }
        ASSERT_EQ(hex(GraphemeClusters::nfc(text)), hex(icuNfc(text))) << hex(text);
    }
    const std::u32string emoji[] = {
        U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
        U"\U0001F44D\U0001F3FD\u0301",
        U"\U0001D15E\u0301", // a musical symbol that decomposes
    };
    for (const std::u32string& text : emoji) {
        EXPECT_EQ(hex(GraphemeClusters::nfc(text)), hex(icuNfc(text))) << hex(text);
    }
}

TEST(GraphemeClustersCanonicalKey, EquivalentTextsShareTheHashAndNoneIsShorterThanItSays) {
    // Texts, their NFC and NFD forms and their marks reordered as canonical order allows (marks
    // of one class keep their order) share one hash. No NFC form is shorter than the key says:
    // where a mark that composes with nothing the letter takes may compose with what another
    // mark, first in canonical order, made of it (r with a macron, then a dot below: NFC is one
    // scalar), or the text is long enough for ICU's path.
    const char32_t starters[] = {'a', 'r', 'o', 'u', 0x00E9, 0x1E5B, 0x00C5, 0x212B,
                                 0x0391, 0x0438, 0xAC00, 0x1100, 0x4E00, 0x0B47};
    const char32_t marks[] = {0x0300, 0x0301, 0x0304, 0x0308, 0x0323, 0x0316, 0x031B, 0x0340,
                              0x0344, 0x0345, 0x0338, 0x0313, 0x1161, 0x11A8, 0x0B3E, 0x034F};
    std::vector<std::u32string> texts = {U"r\u0304\u0323", U"r\u0323\u0304", U"\u1E5D"};
    std::mt19937 random(41);
    for (int i = 0; i < 30000; ++i) {
        std::u32string text(1, starters[random() % std::size(starters)]);
        const size_t count = random() % 16 == 0 ? 28 + random() % 12 : random() % 6;
        for (size_t k = 0; k < count; ++k) {
            text += marks[random() % std::size(marks)];
        }
        texts.push_back(text);
    }
    for (const std::u32string& text : texts) {
        const std::u32string nfc = icuNfc(text);
        std::u32string reordered = icuNfd(text);
        // Each class a random rank: a stable sort by it keeps each class's marks in order.
        std::array<uint32_t, 256> rank;
        for (uint32_t& r : rank) {
            r = uint32_t(random());
        }
        for (size_t run = 0; run < reordered.size();) {
            size_t end = run;
            while (end < reordered.size() && GraphemeClusters::markClass(reordered[end]) != 0) {
                ++end;
            }
            std::stable_sort(reordered.begin() + ptrdiff_t(run), reordered.begin() + ptrdiff_t(end),
                             [&](char32_t a, char32_t b) {
                                 return rank[GraphemeClusters::markClass(a)] <
                                        rank[GraphemeClusters::markClass(b)];
                             });
            run = end + 1;
        }
        const uint32_t hash = GraphemeClusters::canonicalKey(text).hash;
        for (const std::u32string& form : {nfc, icuNfd(text), reordered}) {
            ASSERT_EQ(GraphemeClusters::canonicalKey(form).hash, hash)
                << hex(text) << " as " << hex(form);
            ASSERT_LE(GraphemeClusters::canonicalKey(form).shortestNfc, nfc.size()) << hex(form);
        }
        ASSERT_LE(GraphemeClusters::canonicalKey(text).shortestNfc, nfc.size()) << hex(text);
    }
    // Marks of one class in another order are another cluster, and another hash.
    EXPECT_NE(GraphemeClusters::canonicalKey(U"a\u0301\u0300").hash,
              GraphemeClusters::canonicalKey(U"a\u0300\u0301").hash);
}

TEST(GraphemeClustersNfc, AStarterKeepsAMarkWhereIcuCallsThePairComposed) {
    // Every starter of the alphabetic scripts and of Latin and Greek extended, composed or not,
    // with every diacritic of the combining block: among them the precomposed letters whose
    // marks a new one reorders with or is blocked by.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    const auto check = [&](char32_t from, char32_t to) {
        for (char32_t starter = from; starter < to; ++starter) {
            if (GraphemeClusters::markClass(starter) != 0 ||
                icuNfc(std::u32string(1, starter)) != std::u32string(1, starter)) {
                continue; // not a starter that stays as it is
            }
            for (char32_t mark = 0x0300; mark < 0x0370; ++mark) {
                if (GraphemeClusters::markClass(mark) == 0) {
                    continue;
                }
                const UChar32 pair[] = {UChar32(starter), UChar32(mark)};
                const bool composed =
                    nfc->isNormalized(icu::UnicodeString::fromUTF32(pair, 2), status);
                ASSERT_EQ(GraphemeClusters::keepsMark(starter, mark), composed)
                    << hex(std::u32string{starter, mark});
            }
        }
    };
    check(0x0041, 0x0800);
    check(0x1E00, 0x2000);
}

TEST(GraphemeClustersSegmentation, ExtendingAClusterAgreesWithIcu) {
    // Clusters of scalars of every break class, each followed by one more: the quick answer is
    // ICU's, and it is given for every pair but those ICU's rules decide by what comes before the
    // last scalar's mark or joiner (an Indic consonant after a virama, a letter after a joiner).
    const char32_t scalars[] = {
        'a',     0x0020,  0x4E00,  0x0915,  0x0995, 0x0B95, 0x0E01, // other, consonants
        0x1F468, 0x1F469, 0x2764,  0x00A9,                          // pictographs
        0x0009,  0x000D,  0x000A,  0x00AD,  0x200B, 0x2060,         // controls
        0x0301,  0xFE0F,  0x1F3FD, 0x094D,  0x09CD, 0x0BCD, 0x200C, // marks, viramas
        0x034F,  0x0E31,  0x0E48,  0xE0100, 0x093C,                 // marks
        0x200D,                                                     // joiner
        0x0903,  0x0E33,  0x093F,                                   // spacing marks
        0x0600,  0x0D4E,                                            // prepended
        0x1F1E9, 0x1F1EA,                                           // regional indicators
        0x1100,  0x1113,  0xA960,  0x115F,                          // leading jamo
        0x1161,  0x1176,  0xD7B0,  0x1160,                          // vowel jamo
        0x11A8,  0x11C3,  0xD7CB,                                   // trailing jamo
        0xAC00,  0xAC01,  0xD7A3,                                   // syllables LV, LVT
    };
    const auto breakClass = [](char32_t c) {
        return u_getIntPropertyValue(UChar32(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
    };
    GraphemeClusters segmenter;
    std::mt19937 random(29);
    for (int i = 0; i < 40000; ++i) {
        std::u32string cluster;
        for (size_t k = 0, n = 1 + random() % 8; k < n; ++k) {
            const char32_t next = scalars[random() % std::size(scalars)];
            if (cluster.empty() || segmenter.isSingleCluster(cluster + next)) {
                cluster += next;
            }
        }
        const char32_t scalar = scalars[random() % std::size(scalars)];
        const std::optional<bool> extends = GraphemeClusters::extends(cluster, scalar);
        const int last = breakClass(cluster.back());
        if (extends) {
            ASSERT_EQ(*extends, segmenter.isSingleCluster(cluster + scalar))
                << hex(cluster) << " + " << hex(std::u32string(1, scalar));
        } else {
            ASSERT_TRUE((last == U_GCB_EXTEND || last == U_GCB_ZWJ) &&
                        breakClass(scalar) == U_GCB_OTHER)
                << "left to ICU: " << hex(cluster) << " + " << hex(std::u32string(1, scalar));
        }
    }
    // A caller may intern a text holding a value past the last scalar: it has no break class,
    // and is left to ICU, which reads it as a replacement character.
    EXPECT_EQ(GraphemeClusters::extends(std::u32string{U'a', char32_t(0x110000)}, 0x0301),
              std::nullopt);
    EXPECT_EQ(GraphemeClusters::extends(U"a", 0x110000), std::nullopt);
}

TEST(ClusterTableSpeltCodes, LettersWithMarksReadBackAsIcuComposesThem) {
    // Letters plain, precomposed and beyond the spelt range, with one or two marks of the
    // blocks codes spell and of others, joined one scalar at a time as printing does: a spelt
    // code reads back as ICU's NFC of what was sent, a held cluster as something with that NFC,
    // and interning the text, or its NFC form, gives the same code.
    std::vector<char32_t> letters;
    const auto add = [&](char32_t from, char32_t to) {
        for (char32_t c = from; c <= to; ++c) {
            letters.push_back(c);
        }
    };
    add('A', 'Z');
    add('a', 'z');
    add(0x00C0, 0x00FF); // Latin-1 letters, most of them precomposed
    add(0x0250, 0x0260);
    add(0x0386, 0x03CE); // Greek, with tonos
    add(0x0400, 0x045F); // Cyrillic, Й and й among them
    add(0x1E00, 0x1E05); // beyond the spelt letters
    std::vector<char32_t> marks;
    for (char32_t c = 0x0300; c < 0x0370; ++c) {
        marks.push_back(c);
    }
    for (char32_t c = 0x0483; c <= 0x0489; ++c) {
        marks.push_back(c);
    }
    marks.insert(marks.end(), {0x1DC0, 0x20D0, 0x0591});
    ClusterTable table(nullptr);
    std::mt19937 random(120);
    for (int i = 0; i < 30000; ++i) {
        std::u32string text{letters[random() % letters.size()], marks[random() % marks.size()]};
        if (random() % 3 != 0) {
            text += marks[random() % marks.size()];
        }
        int32_t code = int32_t(text[0]);
        for (size_t k = 1; k < text.size(); ++k) {
            code = table.join(code, text[k]);
            ASSERT_GE(code, 0) << hex(text);
        }
        const std::u32string expected = icuNfc(text);
        if (expected.size() == 1) {
            continue; // a lone scalar: the print path stores it as it came
        }
        const std::optional<ClusterTable::ClusterText> found = table.find(code);
        ASSERT_TRUE(found) << hex(text);
        const std::u32string readBack(found->text());
        if (code >= SpeltCluster::firstCode) {
            ASSERT_EQ(hex(readBack), hex(expected)) << hex(text);
        } else {
            ASSERT_EQ(hex(icuNfc(readBack)), hex(expected)) << hex(text);
        }
        ASSERT_EQ(table.intern(text), code) << hex(text);
        ASSERT_EQ(table.intern(expected), code) << hex(text);
    }
}

} // namespace
} // namespace veldatron
