/*
 * Checks the Unicode helpers that the terminal's print path relies on: scalar column widths, the
 * range tables behind them, a 256-entry UTF-8 lead-byte table, text-presentation handling,
 * row/column diacritic lookup and UTF-8 encoding. Widths come two ways: computeColumnWidth applies
 * the rules, while columnWidth reads a precomputed table (lowPlaneWidths for the first 8192 code
 * points). Several tests sweep every code point from 0 to 0x10FFFF, so a change of Unicode data or
 * ICU shows up as a failure here. bisearch looks up the sorted range tables in UnicodeWidthData,
 * and its `max` argument is the inclusive index of the last range searched.
 */
#include "UnicodeUtil.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>

using namespace veldatron;

// Each sample goes through both the rules and the table, so one case catches a wrong width and a
// disagreement between the two paths. The widths are -1 for controls (ESC, DEL, C0 and C1), 0 for
// marks, format and joining scalars, 2 for wide scalars, and 1 for the rest, including the soft
// hyphen, private use and unassigned code points.
TEST(UnicodeUtil, WidthsOfSampleScalars) {
    struct Case {
        char32_t rune;
        int width;
    };
    const Case cases[] = {
        {0x0000, 0},
        {0x001B, -1},
        {0x0085, -1},
        {0x0041, 1},
        {0x0301, 0},
        {0x00AD, 1},
        {0x200B, 0},
        {0x2028, 0},
        {0x1100, 2},
        {0x1160, 0},
        {0xAC00, 2},
        {0xD7B0, 0},
        {0xFF3E, 2},
        {0x1F1E6, 2},
        {0x1F600, 2},
        {0x1F3FB, 0},
        {0x20000, 2},
        {0x3FFFD, 2},
        {0xE000, 1},
        // Beyond the sample list: the other two wide modifier symbols, a plain one, DEL and
        // the first C1, a mark added in Unicode 17 and an unassigned code point.
        {0xFF40, 2},
        {0xFFE3, 2},
        {0x005E, 1},
        {0x007F, -1},
        {0x0080, -1},
        {0x1ACF, 0},
        {0x0378, 1},
        {0x10FFFF, 1},
    };
    for (const Case& c : cases) {
        // The failing code point is printed in hex.
        EXPECT_EQ(UnicodeUtil::computeColumnWidth(c.rune), c.width) << std::hex << uint32_t(c.rune);
        EXPECT_EQ(UnicodeUtil::columnWidth(c.rune), c.width) << std::hex << uint32_t(c.rune);
    }
}

// The print path reads the table; the rules are the definition. They must agree everywhere.
TEST(UnicodeUtil, TableAgreesWithTheRulesForEveryCodePoint) {
    int mismatches = 0;
    // The loop ends because 0x110000 still fits in char32_t, so the increment past 0x10FFFF cannot
    // wrap around.
    for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
        const int fast = UnicodeUtil::columnWidth(rune);
        const int slow = UnicodeUtil::computeColumnWidth(rune);
        // Only the first ten mismatches get a message, but every mismatch is counted, so the check
        // at the end still fails on any number of them.
        if (fast != slow && ++mismatches <= 10) {
            ADD_FAILURE() << std::hex << "U+" << uint32_t(rune) << ": table " << fast << ", rules "
                          << slow;
        }
        // The direct array covers code points 0 to 0x1FFF and must hold exactly the rules' width.
        // ASSERT stops the sweep at the first wrong entry.
        if (rune < 8192) {
            ASSERT_EQ(UnicodeUtil::lowPlaneWidths[rune], slow) << std::hex << uint32_t(rune);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // One past the last scalar, the table answers 1, the same as for unassigned code points.
    EXPECT_EQ(UnicodeUtil::columnWidth(0x110000), 1);
}

// The print path decides from the width alone whether a scalar may join the cell before it:
// zero-width scalars may, and it relies on no scalar with a width of its own having a non-zero
// combining class, and on every joiner (ZWJ, variation selectors, skin tones) being zero-width.
// A new Unicode version or ICU that broke either would make it print a mark as a cell of its own.
TEST(UnicodeUtil, OnlyZeroWidthScalarsCanJoinTheCellBefore) {
    int mismatches = 0;
    for (char32_t rune = 0; rune <= 0x10FFFF; ++rune) {
        // Because of short-circuiting, the count only goes up when a scalar has both a width of 1
        // or more and a non-zero combining class.
        if (UnicodeUtil::columnWidth(rune) >= 1 && u_getCombiningClass(UChar32(rune)) != 0 &&
            ++mismatches <= 10) {
            ADD_FAILURE() << std::hex << "U+" << uint32_t(rune) << " has a width and class "
                          << int(u_getCombiningClass(UChar32(rune)));
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Inclusive ranges: ZWJ, the variation selectors, the Mongolian free variation selectors, the
    // supplementary variation selectors and the skin-tone modifiers. Each of them must be
    // zero-width.
    const std::pair<char32_t, char32_t> joiners[] = {
        {0x200D, 0x200D}, {0xFE00, 0xFE0F},   {0x180B, 0x180D},
        {0x180F, 0x180F}, {0xE0100, 0xE01EF}, {0x1F3FB, 0x1F3FF},
    };
    for (const auto& [first, last] : joiners) {
        for (char32_t rune = first; rune <= last; ++rune) {
            EXPECT_EQ(UnicodeUtil::columnWidth(rune), 0) << std::hex << uint32_t(rune);
        }
    }
}

// The range tables must be sorted ascending, with lo ≤ hi in each range and a gap after each
// range. The expected size and end ranges catch a table that was regenerated with a different
// length or edges.
TEST(UnicodeUtil, RangeTablesAreSortedAndDisjoint) {
    struct Case {
        const char* name;
        std::span<const UnicodeUtil::LH> table;
        size_t size;
        UnicodeUtil::LH firstRange;
        UnicodeUtil::LH lastRange;
    };
    const Case cases[] = {
        {"eastAsianWide",
         UnicodeWidthData::eastAsianWide,
         123,
         {0x1100, 0x115F},
         {0x30000, 0x3FFFD}},
        {"emojiVs16Base", UnicodeWidthData::emojiVs16Base, 183, {0x23, 0x23}, {0x1F6F3, 0x1F6F3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.table.size(), c.size);
        EXPECT_EQ(c.table.front().lo, c.firstRange.lo);
        EXPECT_EQ(c.table.front().hi, c.firstRange.hi);
        EXPECT_EQ(c.table.back().lo, c.lastRange.lo);
        EXPECT_EQ(c.table.back().hi, c.lastRange.hi);
        // A range whose lo is not above the previous range's hi fails, so both overlapping and
        // touching-but-unmerged ranges are rejected only by the overlap test.
        for (size_t i = 0; i < c.table.size(); ++i) {
            EXPECT_LE(c.table[i].lo, c.table[i].hi) << i;
            if (i > 0) {
                EXPECT_GT(c.table[i].lo, c.table[i - 1].hi) << i;
            }
        }
        // bisearch takes the index of the last range to search, so size − 1 searches the whole
        // table.
        const int max = int(c.size) - 1;
        EXPECT_TRUE(UnicodeUtil::bisearch(c.firstRange.lo, c.table, max));
        EXPECT_TRUE(UnicodeUtil::bisearch(c.firstRange.hi, c.table, max));
        EXPECT_TRUE(UnicodeUtil::bisearch(c.lastRange.lo, c.table, max));
        EXPECT_TRUE(UnicodeUtil::bisearch(c.lastRange.hi, c.table, max));
        EXPECT_FALSE(UnicodeUtil::bisearch(c.firstRange.lo - 1, c.table, max));
        EXPECT_FALSE(UnicodeUtil::bisearch(c.lastRange.hi + 1, c.table, max));
        // Between two ranges.
        EXPECT_FALSE(UnicodeUtil::bisearch(c.table[1].lo - 1, c.table, max));
        // Ranges past `max` are not searched.
        EXPECT_FALSE(UnicodeUtil::bisearch(c.lastRange.lo, c.table, max - 1));
    }
    // 182 is 183 − 1, so the whole emojiVs16Base table is searched: U+2764 is in it and U+2765 is
    // not.
    EXPECT_TRUE(UnicodeUtil::bisearch(0x2764, UnicodeWidthData::emojiVs16Base, 182));
    EXPECT_FALSE(UnicodeUtil::bisearch(0x2765, UnicodeWidthData::emojiVs16Base, 182));
    // An empty table with max 0 must answer false.
    EXPECT_FALSE(UnicodeUtil::bisearch(0x41, {}, 0));
}

// The runs are listed in ascending order and are contiguous. Each entry is compared as a whole
// byte, without splitting it into fields.
TEST(UnicodeUtil, Utf8LeadByteTable) {
    struct Case {
        int from;
        int to;
        uint8_t entry;
    };
    const Case cases[] = {
        {0x00, 0x7F, 0xF0}, {0x80, 0xC1, 0xF1}, {0xC2, 0xDF, 0x02}, {0xE0, 0xE0, 0x13},
        {0xE1, 0xEC, 0x03}, {0xED, 0xED, 0x23}, {0xEE, 0xEF, 0x03}, {0xF0, 0xF0, 0x34},
        {0xF1, 0xF3, 0x04}, {0xF4, 0xF4, 0x44}, {0xF5, 0xFF, 0xF1},
    };
    int covered = 0;
    for (const Case& c : cases) {
        for (int b = c.from; b <= c.to; ++b, ++covered) {
            EXPECT_EQ(UnicodeUtil::first[size_t(b)], c.entry) << std::hex << b;
        }
    }
    // Counting the visited bytes catches a gap or an overlap between the runs, because either one
    // moves the total away from 256.
    EXPECT_EQ(covered, 256);
}

// Only a lone scalar can prefer text presentation: the emoji digit below U+0100, a default-emoji
// scalar, a sequence of two scalars, a plain letter and the empty string are all rejected.
// textPresentationAdjusted appends U+FE0E only where prefersTextPresentation holds, and returns
// other strings unchanged.
TEST(UnicodeUtil, TextPresentation) {
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"1")) << "emoji, but below U+0100";
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\U0001F600")) << "emoji presentation";
    EXPECT_TRUE(UnicodeUtil::prefersTextPresentation(U"\u2764"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"\u2764\uFE0F")) << "two scalars";
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U"A"));
    EXPECT_FALSE(UnicodeUtil::prefersTextPresentation(U""));
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted(U"\u2764"), U"\u2764\uFE0E");
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted(U"\U0001F600"), U"\U0001F600");
    EXPECT_EQ(UnicodeUtil::textPresentationAdjusted(U"x"), U"x");
}

// rowColumnDiacriticIndex answers with a scalar's position in the sorted table, or -1 when the
// scalar is absent. The last index, 296, makes 297 entries. U+030E maps to 2 because U+030D sits
// between it and U+0305.
TEST(UnicodeUtil, RowColumnDiacritics) {
    const auto table = UnicodeUtil::rowColumnDiacritics;
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    EXPECT_EQ(table.front(), U'\u0305');
    EXPECT_EQ(table[1], U'\u030D');
    EXPECT_EQ(table.back(), U'\U0001D244');
    EXPECT_EQ(UnicodeUtil::rowColumnDiacriticIndex(0x0305), 0);
    EXPECT_EQ(UnicodeUtil::rowColumnDiacriticIndex(0x030E), 2);
    EXPECT_EQ(UnicodeUtil::rowColumnDiacriticIndex(0x1D244), 296);
    EXPECT_EQ(UnicodeUtil::rowColumnDiacriticIndex(0x0300), -1) << "left out: it composes";
    EXPECT_EQ(UnicodeUtil::rowColumnDiacriticIndex(0x0041), -1);
    for (size_t i = 0; i < table.size(); ++i) {
        ASSERT_EQ(UnicodeUtil::rowColumnDiacriticIndex(table[i]), int(i));
        // Every diacritic must be zero-width, so it joins the cell before it instead of taking a
        // column.
        ASSERT_EQ(UnicodeUtil::computeColumnWidth(table[i]), 0) << "a diacritic is a mark";
    }
}

TEST(UnicodeUtil, AppendUtf8) {
    std::string out;
    // These four scalars encode to 1, 2, 3 and 4 bytes, which covers each length of UTF-8.
    for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) {
        UnicodeUtil::appendUtf8(out, c);
    }
    EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    out.clear();
    // A lone surrogate and a value past U+10FFFF each append the same three-byte replacement
    // sequence rather than their own bytes.
    UnicodeUtil::appendUtf8(out, 0xD800);
    UnicodeUtil::appendUtf8(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}
