/*
 * Tests how the view turns a cell Attribute into RunAttributes and how buildAttributedString
 * splits one buffer row into segments and runs. Each test builds a ViewFixture and then either
 * calls getAttributes directly or feeds bytes to the terminal and reads row 0 back. Expected
 * colours come from the terminal's ANSI table or the view's native colours, so the tests hold
 * whatever palette the fixture sets up. getAttributes hands back a pointer-like result from a
 * cache, so some tests compare those results for identity to show sharing and eviction. After a
 * setting that changes colour mapping, a test calls resetCaches so that no run built under the old
 * setting is served again.
 */
#include "ViewFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

using C = Attribute::Color;

// Reads entry index of the terminal's ANSI colour table as a PlatformColor; the index is cast
// straight to size_t, so callers must pass an entry inside the table.
PlatformColor palette(Terminal& terminal, int index) {
    return PlatformColor::make(terminal.ansiColors()[size_t(index)]);
}

// Prints the four channels in parentheses, or "none" when the optional is empty, so failure
// messages show which colour differs.
std::string describe(const std::optional<PlatformColor>& c) {
    return c ? "(" + std::to_string(c->red) + "," + std::to_string(c->green) + "," +
                   std::to_string(c->blue) + "," + std::to_string(c->alpha) + ")"
             : "none";
}

} // namespace

namespace veldatron {
// gtest finds this printer by argument-dependent lookup, which is why it sits in namespace
// veldatron beside RunAttributes; it writes every field the cases compare, underline as bits/raw
// style then colour.
void PrintTo(const RunAttributes& run, std::ostream* out) {
    // An empty optional prints as "none" so that an unset style can be told apart from style 0.
    const auto number = [](const std::optional<int>& v) {
        return v ? std::to_string(*v) : std::string("none");
    };
    *out << "{font " << int(run.font) << ", fg " << describe(run.foreground) << ", bg "
         << describe(run.background) << ", underline " << number(run.underlineStyle) << "/"
         << number(run.veldatronUnderlineStyle) << " " << describe(run.underlineColor)
         << ", strike " << number(run.strikethroughStyle) << " " << describe(run.strikethroughColor)
         << "}";
}
} // namespace veldatron

namespace {

TEST(RowBuilder, CellAttributesBecomeRunAttributes) {
    ViewFixture f;
    Terminal& t = f.terminal();
    // Default colours resolve to the view's native colours rather than to palette entries, so the
    // expected runs take them from the view.
    const PlatformColor fg = f.view().nativeForegroundColor();
    const PlatformColor bg = f.view().nativeBackgroundColor();
    const PlatformColor rgb = PlatformColor::fromRgb8(10, 20, 30);
    // Merges several flags into one CharacterStyle; only the bold-italic case needs more than one
    // flag.
    const auto style = [](std::initializer_list<CharacterStyle> bits) {
        return CharacterStyle(bits);
    };
    struct Case {
        const char* name;
        Attribute attribute;
        RunAttributes expected;
    };
    // Builds an expected run with only the font and the two colours set; every underline and
    // strikethrough field keeps the default of a fresh RunAttributes.
    const auto plain = [](FontStyle font, PlatformColor foreground, PlatformColor background) {
        RunAttributes run;
        run.font = font;
        run.foreground = foreground;
        run.background = background;
        return run;
    };
    // The underline takes the text colour unless the cell has its own.
    const auto underlined = [&](int bits, int raw, PlatformColor color) {
        RunAttributes run = plain(FontStyle::normal, fg, bg);
        // bits is the expected underlineStyle and raw the expected veldatronUnderlineStyle, for
        // example 0x09 and 2 for double or 0x0101 and 4 for dotted.
        run.underlineStyle = bits;
        run.veldatronUnderlineStyle = raw;
        run.underlineColor = color;
        return run;
    };
    // Sets the underline flag with default colours and no underline colour of its own, so only the
    // UnderlineStyle changes between the underline cases.
    const auto withStyle = [](UnderlineStyle underline) {
        return Attribute(C::defaultColor, C::defaultColor, CharacterStyle::underline, underline);
    };
    // A crossed-out cell is struck in its text colour: palette entry 4 serves as both foreground
    // and strikethroughColor, with strikethroughStyle 1.
    RunAttributes crossedOut = plain(FontStyle::normal, palette(t, 4), bg);
    crossedOut.strikethroughStyle = 1;
    crossedOut.strikethroughColor = palette(t, 4);
    // Here the underline takes the cell's own entry 3 while the text keeps entry 2, so
    // underlineColor and foreground differ.
    RunAttributes ownColour = underlined(0x01, 1, palette(t, 3));
    ownColour.foreground = palette(t, 2);
    // Worked values: bold on base entry 1 draws entry 9 (1 + 8), but bold 7 and bright 12 keep
    // their own entries and a background never brightens. Inverse on default colours swaps them
    // and forces alpha 1. Dim on white over black gives the mean, 0.5 per channel. An underline
    // style without the underline flag draws no line.
    const Case cases[] = {
        {"default colours", Attribute(), plain(FontStyle::normal, fg, bg)},
        {"bold", Attribute(C::defaultColor, C::defaultColor, CharacterStyle::bold),
         plain(FontStyle::bold, fg, bg)},
        {"italic", Attribute(C::defaultColor, C::defaultColor, CharacterStyle::italic),
         plain(FontStyle::italic, fg, bg)},
        {"bold italic",
         Attribute(C::defaultColor, C::defaultColor,
                   style({CharacterStyle::bold, CharacterStyle::italic})),
         plain(FontStyle::boldItalic, fg, bg)},
        {"palette colour", Attribute(C::ansi256(1), C::defaultColor),
         plain(FontStyle::normal, palette(t, 1), bg)},
        {"bold base colour is drawn bright",
         Attribute(C::ansi256(1), C::defaultColor, CharacterStyle::bold),
         plain(FontStyle::bold, palette(t, 9), bg)},
        {"bold white stays 7", Attribute(C::ansi256(7), C::defaultColor, CharacterStyle::bold),
         plain(FontStyle::bold, palette(t, 7), bg)},
        {"bold bright stays itself",
         Attribute(C::ansi256(12), C::defaultColor, CharacterStyle::bold),
         plain(FontStyle::bold, palette(t, 12), bg)},
        {"a background under bold keeps its entry",
         Attribute(C::defaultColor, C::ansi256(1), CharacterStyle::bold),
         plain(FontStyle::bold, fg, palette(t, 1))},
        {"true colour", Attribute(C::trueColor(10, 20, 30), C::defaultColor),
         plain(FontStyle::normal, rgb, bg)},
        {"inverse default colours: opaque and swapped",
         Attribute(C::defaultColor, C::defaultColor, CharacterStyle::inverse),
         plain(FontStyle::normal, bg.withAlpha(1), fg.withAlpha(1))},
        {"inverse colours swap",
         Attribute(C::ansi256(2), C::trueColor(10, 20, 30), CharacterStyle::inverse),
         plain(FontStyle::normal, rgb, palette(t, 2))},
        {"dim is the mean with the background",
         Attribute(C::trueColor(255, 255, 255), C::trueColor(0, 0, 0), CharacterStyle::dim),
         plain(FontStyle::normal, PlatformColor(0.5, 0.5, 0.5), PlatformColor(0, 0, 0))},
        {"invisible is drawn like visible text",
         Attribute(C::ansi256(3), C::defaultColor, CharacterStyle::invisible),
         plain(FontStyle::normal, palette(t, 3), bg)},
        {"underline without a style is single", withStyle(UnderlineStyle::none),
         underlined(0x01, 1, fg)},
        {"single underline", withStyle(UnderlineStyle::single), underlined(0x01, 1, fg)},
        {"double underline", withStyle(UnderlineStyle::double_), underlined(0x09, 2, fg)},
        {"curly underline", withStyle(UnderlineStyle::curly), underlined(0x01, 3, fg)},
        {"dotted underline", withStyle(UnderlineStyle::dotted), underlined(0x0101, 4, fg)},
        {"dashed underline", withStyle(UnderlineStyle::dashed), underlined(0x0201, 5, fg)},
        {"underline colour of its own",
         Attribute(C::ansi256(2), C::defaultColor, CharacterStyle::underline,
                   UnderlineStyle::single, C::ansi256(3)),
         ownColour},
        {"style without the underline bit draws no line",
         Attribute(C::defaultColor, C::defaultColor, CharacterStyle::none, UnderlineStyle::curly),
         plain(FontStyle::normal, fg, bg)},
        {"crossed out", Attribute(C::ansi256(4), C::defaultColor, CharacterStyle::crossedOut),
         crossedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // false asks for the plain form of the run; the next test shows that true gives the
        // highlighted-link form and that the two are cached apart.
        EXPECT_EQ(*f.view().getAttributes(c.attribute, false), c.expected);
    }
}

// For a highlighted link the cell's curly style and own colour entry 5 are both overridden: the
// run expects bits 0x01, raw style 5 and an underline coloured like the text.
TEST(RowBuilder, HighlightedLinksAreDashedInTheirTextColour) {
    ViewFixture f;
    const Attribute curly(C::ansi256(2), C::defaultColor, CharacterStyle::underline,
                          UnderlineStyle::curly, C::ansi256(5));
    const auto run = f.view().getAttributes(curly, true);
    EXPECT_EQ(run->underlineStyle, 0x01);
    EXPECT_EQ(run->veldatronUnderlineStyle, 5);
    EXPECT_EQ(run->underlineColor, run->foreground);
    // The plain and the link form are cached apart.
    EXPECT_EQ(f.view().getAttributes(curly, false)->veldatronUnderlineStyle, 3);
}

TEST(RowBuilder, WithoutBrightColoursBrightEntriesBecomeBold) {
    ViewFixture f;
    f.view().setUseBrightColors(false);
    // Drops every run cached under the previous setting, so the lookups below are built with
    // bright colours off.
    f.view().resetCaches();
    // With bright colours off, bright entry 9 is drawn as bold base entry 1 (9 - 8).
    const auto run = f.view().getAttributes(Attribute(C::ansi256(9), C::defaultColor), false);
    EXPECT_EQ(run->font, FontStyle::bold);
    EXPECT_EQ(run->foreground, palette(f.terminal(), 1));
    // A bold base colour stays itself.
    const auto bold = f.view().getAttributes(
        Attribute(C::ansi256(1), C::defaultColor, CharacterStyle::bold), false);
    EXPECT_EQ(bold->foreground, palette(f.terminal(), 1));
}

// Eviction is all at once: filling the cache to attributeCacheLimit keeps the first result, but
// one more distinct attribute clears the cache, so a later lookup of attribute(0) yields a new
// result. The messages assume the limit is 4096.
TEST(RowBuilder, TheAttributeCacheIsEmptiedWholeWhenFull) {
    ViewFixture f;
    // Spreads i over the red and green bytes, so each i below 65536 gives a distinct true colour;
    // for example, 4096 gives red 0 and green 16.
    const auto attribute = [](int i) {
        return Attribute(C::trueColor(uint8_t(i), uint8_t(i >> 8), 0), C::defaultColor);
    };
    const auto first = f.view().getAttributes(attribute(0), false);
    // Starts at 1 because attribute(0) is already cached, which leaves exactly attributeCacheLimit
    // entries after the loop.
    for (int i = 1; i < int(TerminalView::attributeCacheLimit); ++i) {
        f.view().getAttributes(attribute(i), false);
    }
    EXPECT_EQ(f.view().getAttributes(attribute(0), false), first) << "4096 entries fit";
    f.view().getAttributes(attribute(4096), false);
    EXPECT_NE(f.view().getAttributes(attribute(0), false), first) << "the 4097th emptied it";
}

// The segments of a fed row: column, width, text and whether units map to cells one to one.
struct SegmentText {
    int column;
    int columnWidth;
    QString text;
    // Copied from utf16IsCellIdentity; the cases expect false once a cell adds more than one
    // UTF-16 unit, as with an appended U+FE0E or a scalar that needs two units.
    bool identity;
    // The defaulted equality lets EXPECT_EQ compare whole vectors of segments at once.
    friend bool operator==(const SegmentText&, const SegmentText&) = default;
};

// Sits in the same anonymous namespace as SegmentText so that gtest finds it by argument-dependent
// lookup.
void PrintTo(const SegmentText& s, std::ostream* out) {
    *out << "{" << s.column << ", w" << s.columnWidth << ", \"" << s.text.toStdString() << "\", "
         << (s.identity ? "identity" : "mapped") << "}";
}

// Builds the row at the terminal's full column count and keeps only the fields the tests compare;
// row defaults to 0, where the fed text lands.
std::vector<SegmentText> segmentsOf(ViewFixture& f, int row = 0) {
    Buffer& buffer = f.terminal().buffer();
    const ViewLineInfo info =
        f.view().buildAttributedString(row, buffer.lines()[row], f.terminal().cols());
    std::vector<SegmentText> out;
    for (const ViewLineSegment& s : info.segments) {
        out.push_back(
            {s.column, s.columnWidth, s.attributedString.string(), s.utf16IsCellIdentity});
    }
    return out;
}

// Every segment holds cells of a single width, so a wide character splits a 10-column row into
// three segments, and the cells left empty after the text are read back as spaces.
TEST(RowBuilder, SegmentsHoldCellsOfOneWidth) {
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = 10;
    struct Case {
        const char* name;
        const char* bytes;
        std::vector<SegmentText> expected;
    };
    const Case cases[] = {
        {"empty cells read as spaces", "ab", {{0, 1, "ab        ", true}}},
        {"a wide character is a segment of its own",
         "a\xe4\xb8\xad"
         "b",
         {{0, 1, "a", true}, {1, 2, "\u4e2d", true}, {3, 1, "b      ", true}}},
        {"text presentation adds U+FE0E to its cell",
         "\xe2\x98\xba"
         "x",
         {{0, 1, "\u263a\ufe0ex        ", false}}},
        {"a scalar beyond the BMP takes two units",
         "\xf0\x9d\x90\x80", // U+1D400, one column
         {{0, 1, QString::fromUcs4(U"\U0001D400") + "         ", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fixture so that bytes from an earlier case never remain in row 0.
        ViewFixture f(options);
        f.feed(c.bytes);
        EXPECT_EQ(segmentsOf(f), c.expected);
    }
}

// Six UTF-16 units fill four cells: the smiley and its appended U+FE0E map to cell 0, e and its
// combining mark to cell 1, and the two blank cells to 2 and 3.
TEST(RowBuilder, OrdinalsMapEveryUnitToItsCell) {
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = 4;
    ViewFixture f(options);
    f.feed("\xe2\x98\xba"
           "e\xcc\x81"); // smiley (text presentation), e + combining acute
    Buffer& buffer = f.terminal().buffer();
    const ViewLineInfo info = f.view().buildAttributedString(0, buffer.lines()[0], 4);
    ASSERT_EQ(info.segments.size(), 1u);
    EXPECT_EQ(info.segments[0].utf16ToCellOrdinal, (std::vector<int>{0, 0, 1, 1, 2, 3}));
    EXPECT_EQ(info.segments[0].characterCount, 1);
}

// SGR 31 and then 0 split the six cells into three runs of length 2 starting at 0, 2 and 4; the
// middle run takes palette entry 1.
TEST(RowBuilder, RunsBreakWhereTheAttributeChanges) {
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = 6;
    ViewFixture f(options);
    f.feed("ab\x1b[31mcd\x1b[0mef");
    Buffer& buffer = f.terminal().buffer();
    const ViewLineInfo info = f.view().buildAttributedString(0, buffer.lines()[0], 6);
    ASSERT_EQ(info.segments.size(), 1u);
    const auto& runs = info.segments[0].attributedString.runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].length, 2);
    EXPECT_EQ(runs[1].attributes->foreground, palette(f.terminal(), 1));
    EXPECT_EQ(runs[2].start, 4);
    EXPECT_EQ(runs[2].length, 2);
    // Equal cells share the cached attributes, so the first and last runs are drawn alike.
    EXPECT_EQ(runs[0].attributes, runs[2].attributes);
    EXPECT_EQ(info.segments[0].characterCount, 3);
}

// A 3-cell BufferLine asked for 6 columns is padded with copies of its last cell, so the string
// reads six z's rather than three z's and spaces.
TEST(RowBuilder, AShortLineRepeatsItsLastCell) {
    ViewFixture f;
    const BufferLinePtr line =
        BufferLine::create(3, CharData(Attribute(C::defaultColor, C::ansi256(4)), 'z', 1));
    const ViewLineInfo info = f.view().buildAttributedString(0, *line, 6);
    ASSERT_EQ(info.segments.size(), 1u);
    EXPECT_EQ(info.segments[0].attributedString.string(), "zzzzzz");
}

} // namespace
