/*
 * Exercises Attribute and the values packed into it. Each Color case must keep its kind and
 * payload. Foreground, background, style, underline style and the optional underline colour must
 * read back unchanged whatever is set beside them, and equality and hashing must tell every
 * underline colour apart from none. toSgr is checked against fixed parameter strings, and
 * underlineStyleFromRaw and CharacterStyle's set operations against raw values.
 * UnderlineColorTable's interning is checked on a small table and, in a child process, on the
 * filled process-wide table that Attribute's underline colour depends on.
 */
#include "Attribute.h"
#include "UnderlineColorTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unordered_set>
#include <vector>

using namespace veldatron;

namespace {

using Color = Attribute::Color;

// Every Color kind appears, with the extremes of each payload; the last true colour has three
// different channels, so a swapped or dropped channel cannot read back equal.
std::vector<Color> sampleColors() {
    return {Color::defaultColor,
            Color::defaultInvertedColor,
            Color::ansi256(0),
            Color::ansi256(255),
            Color::trueColor(0, 0, 0),
            Color::trueColor(255, 255, 255),
            Color::trueColor(0x12, 0x34, 0x56)};
}

std::vector<std::optional<Color>> sampleUnderlineColors() {
    // Starting with nullopt makes every loop over these eight entries also cover the absent
    // underline colour.
    std::vector<std::optional<Color>> out = {std::nullopt};
    for (Color c : sampleColors()) {
        out.emplace_back(c);
    }
    return out;
}

} // namespace

TEST(AttributeColor, CasesKeepTheirPayload) {
    EXPECT_EQ(Color::ansi256(9).kind(), Color::Kind::ansi256);
    EXPECT_EQ(Color::ansi256(9).code(), 9);
    const Color rgb = Color::trueColor(10, 20, 30);
    EXPECT_EQ(rgb.kind(), Color::Kind::trueColor);
    EXPECT_EQ(rgb.red(), 10);
    EXPECT_EQ(rgb.green(), 20);
    EXPECT_EQ(rgb.blue(), 30);
    EXPECT_EQ(Color::defaultColor.kind(), Color::Kind::defaultColor);
    EXPECT_EQ(Color::defaultInvertedColor.kind(), Color::Kind::defaultInvertedColor);
    // Same payload byte, different case: not equal.
    EXPECT_NE(Color::ansi256(0), Color::trueColor(0, 0, 0));
    EXPECT_NE(Color::ansi256(0), Color::defaultColor);
    // A default-constructed Color must be the defaultColor case, which the all-zero CharData test
    // relies on.
    EXPECT_EQ(Color(), Color::defaultColor);
}

// The underline colour shares its bits with the two colour words and the underline byte; every
// combination must read back unchanged whatever is written around it.
TEST(Attribute, FieldsDoNotDisturbEachOther) {
    // The three loops cover 8 × 7 × 7 = 392 attributes, each built with every field set at once.
    const std::vector<Color> colors = sampleColors();
    for (const auto& underlineColor : sampleUnderlineColors()) {
        for (Color fg : colors) {
            for (Color bg : colors) {
                // Style 0xA5 is binary 10100101, alternating set and clear bits at both ends of
                // the byte, so a neighbouring field spilling into it shows.
                const Attribute a(fg, bg, CharacterStyle(uint8_t(0xA5)), UnderlineStyle::dotted,
                                  underlineColor);
                ASSERT_EQ(a.fg(), fg);
                ASSERT_EQ(a.bg(), bg);
                ASSERT_EQ(a.style().rawValue, 0xA5);
                ASSERT_EQ(a.underlineStyle(), UnderlineStyle::dotted);
                ASSERT_EQ(a.underlineColor(), underlineColor);

                // The copy swaps fg and bg and changes the underline style, checking the underline
                // colour before it is overwritten, then checks that writing the underline colour
                // left the other three alone.
                Attribute b = a;
                b.setFg(bg);
                b.setBg(fg);
                b.setUnderlineStyle(UnderlineStyle::double_);
                EXPECT_EQ(b.underlineColor(), underlineColor);
                b.setUnderlineColor(Color::ansi256(3));
                EXPECT_EQ(b.fg(), bg);
                EXPECT_EQ(b.bg(), fg);
                EXPECT_EQ(b.underlineStyle(), UnderlineStyle::double_);
            }
        }
    }
}

TEST(Attribute, AbsentUnderlineColourDiffersFromEveryColour) {
    const Attribute plain;
    // The set starts with the attribute whose underline colour is absent, so each of the seven
    // insertions succeeding proves no colour encodes as absent and no two colours collide.
    std::unordered_set<Attribute> seen = {plain};
    for (const auto& underlineColor : sampleUnderlineColors()) {
        if (!underlineColor) {
            continue;
        }
        Attribute a = plain;
        a.setUnderlineColor(underlineColor);
        EXPECT_NE(a, plain);
        EXPECT_TRUE(seen.insert(a).second) << "two underline colours gave one attribute";
        // The same colour set again gives the same bytes, hence equal and equally hashed.
        Attribute again = plain;
        again.setUnderlineColor(underlineColor);
        EXPECT_EQ(again, a);
        EXPECT_EQ(std::hash<Attribute>()(again), std::hash<Attribute>()(a));
    }
    // Any element of the set will do: setting a true colour and then nullopt must read back absent
    // whatever was there before.
    Attribute cleared = *seen.begin();
    cleared.setUnderlineColor(Color::trueColor(9, 9, 9));
    cleared.setUnderlineColor(std::nullopt);
    EXPECT_EQ(cleared.underlineColor(), std::nullopt);
}

// Every string starts with the reset parameter 0. Palette entries 0 to 7 give 30 to 37 (or 40 to
// 47 for bg), entries 8 to 15 give 90 to 97 (or 100 to 107), and 16 and above give 38;5;n or
// 48;5;n; for example entry 12 gives 90 + (12 − 8) = 94. Dim, italic, curly underline and
// underline colour write nothing, and a defaultInvertedColor bg writes nothing, so
// Attribute::empty renders like a plain attribute.
TEST(Attribute, ToSgr) {
    struct Case {
        const char* name;
        Attribute attribute;
        const char* sgr;
    };
    const Case cases[] = {
        {"plain default", Attribute(), "0m"},
        {"empty", Attribute::empty, "0m"},
        {"bold red", Attribute(Color::ansi256(1), Color::defaultColor, CharacterStyle::bold),
         "0;1;31m"},
        {"bright fg, true bg", Attribute(Color::ansi256(12), Color::trueColor(1, 2, 3)),
         "0;94;48;2;1;2;3m"},
        {"unwritten bits",
         Attribute(Color::defaultColor, Color::defaultColor,
                   CharacterStyle{CharacterStyle::dim, CharacterStyle::italic},
                   UnderlineStyle::curly, Color::ansi256(5)),
         "0m"},
        {"entry 15", Attribute(Color::ansi256(15), Color::defaultColor), "0;97m"},
        {"entry 16", Attribute(Color::ansi256(16), Color::defaultColor), "0;38;5;16m"},
        {"bg entry 7", Attribute(Color::defaultColor, Color::ansi256(7)), "0;47m"},
        {"bg entry 8", Attribute(Color::defaultColor, Color::ansi256(8)), "0;100m"},
        {"bg entry 255", Attribute(Color::defaultColor, Color::ansi256(255)), "0;48;5;255m"},
        {"fg true colour", Attribute(Color::trueColor(255, 0, 128), Color::defaultInvertedColor),
         "0;38;2;255;0;128m"},
        {"written bits in order",
         Attribute(Color::defaultColor, Color::defaultColor, CharacterStyle(uint8_t(0xFF))),
         "0;1;4;5;7;8m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.attribute.toSgr(), c.sgr) << c.name;
    }
}

TEST(UnderlineStyle, FromRaw) {
    // Raw values 0 to 5 are styles and anything from 6 up, including 255, is refused.
    EXPECT_EQ(underlineStyleFromRaw(0), UnderlineStyle::none);
    EXPECT_EQ(underlineStyleFromRaw(5), UnderlineStyle::dashed);
    EXPECT_EQ(underlineStyleFromRaw(6), std::nullopt);
    EXPECT_EQ(underlineStyleFromRaw(255), std::nullopt);
}

TEST(CharacterStyle, SetOperations) {
    const CharacterStyle boldItalic{CharacterStyle::bold, CharacterStyle::italic};
    // 65 is bold's 1 plus italic's 64, as fromAttribute below shows bold is the lowest style bit.
    EXPECT_EQ(boldItalic.rawValue, 65);
    EXPECT_TRUE(boldItalic.contains(CharacterStyle::bold));
    EXPECT_FALSE(boldItalic.contains(CharacterStyle{CharacterStyle::bold, CharacterStyle::dim}));
    EXPECT_EQ(boldItalic.subtracting(CharacterStyle::bold), CharacterStyle::italic);
    EXPECT_EQ(
        boldItalic.symmetricDifference(CharacterStyle{CharacterStyle::bold, CharacterStyle::dim}),
        (CharacterStyle{CharacterStyle::italic, CharacterStyle::dim}));
    EXPECT_TRUE(CharacterStyle::bold.isSubset(boldItalic));
    EXPECT_TRUE(boldItalic.isDisjoint(CharacterStyle::underline));
    EXPECT_TRUE(CharacterStyle::none.isEmpty());
    // Bits 18-25 of a packed attribute word.
    EXPECT_EQ(CharacterStyle::fromAttribute(0xFFu << 18).rawValue, 0xFF);
    // The style sits in bits 18 to 25, so the low 18 bits and bit 26 are dropped and only bit 18,
    // bold, survives.
    EXPECT_EQ(CharacterStyle::fromAttribute((1u << 18) | 0x3FFFF | (1u << 26)),
              CharacterStyle::bold);
}

TEST(UnderlineColorTable, InternsOnceAndRefusesWhenFull) {
    // Capacity 3: intern returns a known colour's index, appends a new one at the next index, and
    // refuses new colours once the size reaches capacity.
    UnderlineColorTable table(3);
    EXPECT_EQ(table.intern(0x112233), 0u);
    EXPECT_EQ(table.intern(0x445566), 1u);
    EXPECT_EQ(table.intern(0x112233), 0u);
    EXPECT_EQ(table.intern(0x778899), 2u);
    EXPECT_EQ(table.intern(0xAABBCC), std::nullopt);
    EXPECT_EQ(table.intern(0x445566), 1u) << "known colours are still found when full";
    EXPECT_EQ(table.rgb(1), 0x445566u);
    EXPECT_EQ(table.size(), 3u);
}

// Filling the process-wide table must degrade to a nearby palette colour, never to a wrong
// table entry or "absent". Run in a child process: the table is never emptied.
TEST(UnderlineColorTableDeathTest, FullSharedTableApproximatesTrueColours) {
    // Under the threadsafe style the child re-runs the test binary, so filling the shared table
    // there leaves the parent's table untouched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            UnderlineColorTable& shared = UnderlineColorTable::shared();
            for (uint32_t rgb = 0x800000; shared.size() < shared.capacity(); ++rgb) {
                // Interning starts with 0x800000, so trueColor(0x80, 0, 0) has a table entry and
                // must still read back exactly, while 0xFF0000 is expected not to have been
                // interned.
                shared.intern(rgb);
            }
            Attribute a;
            a.setUnderlineColor(Color::trueColor(0xFF, 0, 0));
            const bool approximated = a.underlineColor() == Color::ansi256(196);
            a.setUnderlineColor(Color::trueColor(0x80, 0, 0));
            const bool known = a.underlineColor() == Color::trueColor(0x80, 0, 0);
            std::exit(approximated && known ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
