#include "BufferFixture.h"
#include "DiagnosticsCapture.h"
#include "TerminalFixture.h"
#include "GraphemeClusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

struct PrintCase {
    const char* name;
    TerminalSpec spec;
    std::vector<std::string> chunks;
    std::vector<std::string> cells; // the first cells of row 0
    std::string cursor;
    Rows screen = {}; // the first rows, when given
};

// Each row: a fresh terminal, the chunks fed one call each.
const PrintCase printCases[] = {
    {"ASCII", {}, {"abc"}, {"a/1", "b/1", "c/1", "/1"}, "3,0"},
    {"DEL inside a run is dropped",
     {},
     {"a\x7f"
      "b"},
     {"a/1", "b/1", "/1"},
     "2,0"},
    {"a two-byte character split across chunks", {}, {"\xc3", "\xa9"}, {"\xc3\xa9/1", "/1"}, "1,0"},
    {"a four-byte character split after every byte",
     {},
     {"\xf0", "\x9f", "\x98", "\x80", "!"},
     {"\xf0\x9f\x98\x80/2", "/0", "!/1"},
     "3,0"},
    {"an invalid sequence keeps the byte that follows it",
     {},
     {"\xc3\x41"},
     {"\xc3\x83/1", "A/1", "/1"},
     "2,0"},
    {"a truncated three-byte sequence keeps the ASCII after it",
     {},
     {"\xe2\x82"
      "A"},
     {"\xc3\xa2/1", "A/1"},
     "2,0"},
    {"a lone continuation byte from the C1 range is dropped",
     {},
     {"x\x80y"},
     {"x/1", "y/1"},
     "2,0"},
    {"a byte that starts no sequence prints as Latin-1", {}, {"\xff"}, {"\xc3\xbf/1"}, "1,0"},
    {"an overlong encoding prints its bytes as Latin-1",
     {},
     {"\xc0\xaf"},
     {"\xc3\x80/1", "\xc2\xaf/1"},
     "2,0"},
    {"an encoded surrogate is invalid", {}, {"\xed\xa0\x80z"}, {"\xc3\xad/1", "z/1"}, "2,0"},
    {"a C1 control sent as UTF-8 is dropped",
     {},
     {"a\xc2\x85"
      "b"},
     {"a/1", "b/1"},
     "2,0"},
    {"a wide character takes two cells",
     {},
     {"\xe4\xbd\xa0x"},
     {"\xe4\xbd\xa0/2", "/0", "x/1"},
     "3,0"},
    {"a wide character that does not fit wraps to the next row",
     {.cols = 5, .rows = 3},
     {"abcd\xe4\xbd\xa0"},
     {"a/1", "b/1", "c/1", "d/1", "/1"},
     "2,1",
     {"abcd", "~\xe4\xbd\xa0", ""}},
    {"without autowrap a wide character at the edge is dropped",
     {.cols = 5, .rows = 2},
     {"\x1b[?7labcd\xe4\xbd\xa0"},
     {"a/1", "b/1", "c/1", "d/1", "/1"},
     "4,0"},
    {"without autowrap the cursor stays on the last column",
     {.cols = 5, .rows = 2},
     {"\x1b[?7labcdefg"},
     {"a/1", "b/1", "c/1", "d/1", "g/1"},
     "4,0"},
    {"without autowrap the cursor stays on the right margin",
     {.cols = 8, .rows = 2},
     {"\x1b[?69h\x1b[3;6s\x1b[?7l\x1b[1;4Habcdefg"},
     {"/1", "/1", "/1", "a/1", "b/1", "g/1", "/1"},
     "5,0"},
    {"without autowrap a step back from the last column lands left of it",
     {.cols = 5, .rows = 2},
     {"\x1b[?7labcdefg\x1b[DX"},
     {"a/1", "b/1", "c/1", "X/1", "g/1"},
     "4,0"},
    {"without autowrap a mark read later still joins the letter in the last column",
     {.cols = 5, .rows = 2},
     {"\x1b[?7labcdef", "\xcc\x81"},
     {"a/1", "b/1", "c/1", "d/1", "f\xcc\x81/1"},
     "4,0"},
    {"without autowrap a repeat repeats the letter in the last column",
     {.cols = 5, .rows = 2},
     {"\x1b[?7labcdef", "\x1b[b"},
     {"a/1", "b/1", "c/1", "d/1", "f/1"},
     "4,0"},
    {"a combining mark joins the letter before it",
     {},
     {"e\xcc\x81x"},
     {"e\xcc\x81/1", "x/1"},
     "2,0"},
    {"a combining mark at column 0 is dropped", {}, {"\xcc\x81x"}, {"x/1", "/1"}, "1,0"},
    {"a combining mark after a wide character joins it",
     {},
     {"\xe4\xbd\xa0\xcc\x81"},
     {"\xe4\xbd\xa0\xcc\x81/2", "/0"},
     "2,0"},
    {"a combining mark joins a wide character in the last two columns",
     {.cols = 5, .rows = 2},
     {"abc\xe4\xbd\xa0\xcc\x81"},
     {"a/1", "b/1", "c/1", "\xe4\xbd\xa0\xcc\x81/2", "/0"},
     "5,0"},
    {"a combining mark joins a wide character that wrapped",
     {.cols = 5, .rows = 3},
     {"abcd\xe4\xbd\xa0\xcc\x81x"},
     {"a/1", "b/1", "c/1", "d/1", "/1"},
     "3,1",
     {"abcd", "~\xe4\xbd\xa0\xcc\x81x", ""}},
    {"a combining mark after an empty cell is dropped",
     {},
     {"\x1b[1;3H\xcc\x81"},
     {"/1", "/1", "/1"},
     "2,0"},
    {"VS16 widens a text-default emoji",
     {},
     {"\xe2\x98\xba\xef\xb8\x8fx"},
     {"\xe2\x98\xba\xef\xb8\x8f/2", "/0", "x/1"},
     "3,0"},
    {"VS16 in the last column keeps the width",
     {.cols = 5, .rows = 2},
     {"\x1b[1;5H\xe2\x98\xba\xef\xb8\x8f"},
     {"/1", "/1", "/1", "/1", "\xe2\x98\xba\xef\xb8\x8f/1"},
     "5,0"},
    {"VS16 after a letter is dropped",
     {},
     {"A\xef\xb8\x8f"
      "B"},
     {"A/1", "B/1"},
     "2,0"},
    {"VS15 narrows a wide emoji and the next character takes the freed cell",
     {},
     {"\xe2\x8c\x9a\xef\xb8\x8e", "x"},
     {"\xe2\x8c\x9a\xef\xb8\x8e/1", "x/1", "/1"},
     "2,0"},
    {"VS15 after a colour change narrows the emoji printed before it",
     {},
     {"\xe2\x8c\x9a\x1b[31m\xef\xb8\x8ex"},
     {"\xe2\x8c\x9a\xef\xb8\x8e/1", "x/1", "/1"},
     "2,0"},
    {"a skin-tone modifier joins the emoji",
     {},
     {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd."},
     {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd/2", "/0", "./1"},
     "3,0"},
    {"a ZWJ sequence is one wide cell",
     {},
     {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7."},
     {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7/2", "/0", "./1"},
     "3,0"},
    {"a letter after a joiner does not join",
     {},
     {"a\xe2\x80\x8d"
      "b"},
     {"a\xe2\x80\x8d/1", "b/1"},
     "2,0"},
    {"a selector after a joiner is dropped and the joiner still joins",
     {},
     {"\xf0\x9f\x8c\x9a\xe2\x80\x8d\xef\xb8\x8f\xe2\x98\x80x"},
     {"\xf0\x9f\x8c\x9a\xe2\x80\x8d\xe2\x98\x80/2", "/0", "x/1"},
     "3,0"},
    {"VS16 widens an emoji printed in the middle of a run",
     {},
     {"ab\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88"
      "c"},
     {"a/1", "b/1", "\xf0\x9f\x8f\xb3\xef\xb8\x8f\xe2\x80\x8d\xf0\x9f\x8c\x88/2", "/0", "c/1"},
     "5,0"},
    {"two regional indicators make one flag",
     {},
     {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa"},
     {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa/2", "/0", "/1"},
     "2,0"},
    {"a third regional indicator starts a new cell",
     {},
     {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab"},
     {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa/2", "/0", "\xf0\x9f\x87\xab/2", "/0"},
     "4,0"},
    {"a narrow regional indicator alone takes one column",
     {.regionalIndicatorWidth = RegionalIndicatorWidth::narrow},
     {"\xf0\x9f\x87\xa9x"},
     {"\xf0\x9f\x87\xa9/1", "x/1"},
     "2,0"},
    {"a narrow flag pair widens to two columns",
     {.regionalIndicatorWidth = RegionalIndicatorWidth::narrow},
     {"\xf0\x9f\x87\xa9", "\xf0\x9f\x87\xaax"},
     {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa/2", "/0", "x/1"},
     "3,0"},
    {"DEC special graphics in G0",
     {},
     {"\x1b(0lqkx\x1b(Bq"},
     {"\xe2\x94\x8c/1", "\xe2\x94\x80/1", "\xe2\x94\x90/1", "\xe2\x94\x82/1", "q/1"},
     "5,0"},
    {"SO and SI switch to G1 and back",
     {},
     {"\x1b)0q\x0eq\x0fq"},
     {"q/1", "\xe2\x94\x80/1", "q/1"},
     "3,0"},
    {"the United Kingdom set replaces only the number sign",
     {},
     {"\x1b(A#a"},
     {"\xc2\xa3/1", "a/1"},
     "2,0"},
    {"a character set applies inside mixed text",
     {},
     {"\x1b(0q\xc3\xa9q"},
     {"\xe2\x94\x80/1", "\xc3\xa9/1", "\xe2\x94\x80/1"},
     "3,0"},
    {"insert mode pushes the line right",
     {.cols = 6, .rows = 2},
     {"abcd\x1b[4h\x1b[1;2HXY"},
     {"a/1", "X/1", "Y/1", "b/1", "c/1", "d/1"},
     "3,0"},
    {"a character split by a line feed is completed on the next row",
     {.cols = 10, .rows = 3},
     {"\xe2\x82", "\n", "\xac"},
     {"/1"},
     "1,1",
     {"", "\xe2\x82\xac", ""}},
    {"an escape sequence drops an incomplete character",
     {},
     {"\xe2\x80\x1b[m\xa6"},
     {"\xc2\xa6/1", "/1"},
     "1,0"},
};

class PrintTable : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintTable, BytesToCells) {
    const PrintCase& c = GetParam();
    TerminalFixture t(c.spec);
    for (const std::string& chunk : c.chunks) {
        t.feed(chunk);
    }
    EXPECT_EQ(t.cellTexts(0, c.cells.size()), c.cells);
    EXPECT_EQ(t.cursor(), c.cursor);
    if (!c.screen.empty()) {
        Rows screen = t.screen();
        screen.resize(c.screen.size());
        EXPECT_EQ(screen, c.screen);
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, PrintTable, ::testing::ValuesIn(printCases),
                         [](const auto& info) { return testName(info.param.name); });

TEST(TerminalPrint, AnIncompleteCharacterPrintsNothingUntilItIsComplete) {
    TerminalFixture t;
    t.feed("ab\xe4\xbd");
    EXPECT_EQ(t.screen()[0], "ab");
    EXPECT_EQ(t.cursor(), "2,0");
    t.feed("\xa0");
    EXPECT_EQ(t.screen()[0], "ab\xe4\xbd\xa0");
    EXPECT_EQ(t.cursor(), "4,0");
}

TEST(TerminalPrint, ClustersAreInternedOnceByCanonicalEquivalence) {
    TerminalFixture t;
    // a + acute + dot below, then the same marks in the other order: canonically equivalent.
    t.feed("a\xcc\x81\xcc\xa3 a\xcc\xa3\xcc\x81 e\xcc\x81 e\xcc\x81");
    const int32_t first = t.cell(0, 0).code();
    EXPECT_GE(first, CharData::firstInternedCode);
    EXPECT_EQ(t.cell(2, 0).code(), first);
    EXPECT_EQ(t.cell(4, 0).code(), t.cell(6, 0).code());
    EXPECT_NE(t.cell(4, 0).code(), first);
    // The first-seen text is what the code reads back as.
    EXPECT_EQ(t.terminal.character(first), U"a\u0301\u0323");
}

TEST(TerminalPrint, ALetterWithOneOrTwoDiacriticsReadsBackInItsNormalForm) {
    // A letter and one or two combining diacritics reads back as its NFC form, with the code of
    // every canonically equivalent spelling; any other cluster reads back as first sent.
    struct Case {
        const char* name;
        std::u32string sent;
        std::u32string readBack; // empty: as sent
    };
    const Case cases[] = {
        {"a letter and a mark", U"q\u0307", U""},
        {"two marks in canonical order", U"q\u0323\u0307", U""},
        {"two marks in the other order", U"q\u0307\u0323", U"q\u0323\u0307"},
        // The letter and its first mark compose: the cluster is written whole, and read so.
        {"a decomposed letter and a mark", U"a\u0308\u0303", U"\u00E4\u0303"},
        {"a Cyrillic letter and its titlo", U"\u0436\u0483", U""},
        {"an enclosing mark", U"\u0416\u0489", U""},
        {"a space and a mark", U" \u0301", U""},
        {"a letter composed with its mark", U"e\u0301", U""},
        {"three marks", U"q\u0323\u0307\u0301", U""},
        {"a mark of another block", U"x\u1DC0", U""},
        {"a Hebrew letter and a mark", U"\u05D0\u0301", U""},
        {"a letter beyond the spelt range", U"\u1E00\u0301", U""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t;
        std::string bytes;
        for (char32_t scalar : c.sent) {
            UnicodeUtil::appendUtf8(bytes, scalar);
        }
        t.feed(bytes + " " + bytes);
        const int32_t code = t.cell(0, 0).code();
        EXPECT_GE(code, CharData::firstInternedCode);
        EXPECT_EQ(t.cell(0, 0).width(), 1);
        EXPECT_EQ(t.cell(2, 0).code(), code);
        EXPECT_EQ(t.terminal.character(code), c.readBack.empty() ? c.sent : c.readBack);
    }
    // Canonically equivalent spellings share the code, as does the general print path.
    TerminalFixture t;
    t.feed("q\xcc\x87\xcc\xa3 q\xcc\xa3\xcc\x87 \xc3\xa4\xcc\x83 a\xcc\x88\xcc\x83");
    t.feed("\x1b[4h\x1b[1;9Hq\xcc\x87\xcc\xa3"); // insert mode: the general path
    EXPECT_EQ(t.cell(2, 0).code(), t.cell(0, 0).code());
    EXPECT_EQ(t.cell(6, 0).code(), t.cell(4, 0).code());
    EXPECT_EQ(t.cell(8, 0).code(), t.cell(0, 0).code());
    // A code in the spelt range that spells no cluster reads as a blank, and joins as one: a
    // caller may put any code in a cell, and a mark printed after it then joins a blank. Such a
    // code names no letter the table has learnt, nor a mark of its classes.
    const int32_t noLetter = SpeltCluster::firstCode | 0x7F;
    EXPECT_EQ(t.terminal.character(noLetter), U" ");
    EXPECT_EQ(t.terminal.character(CharData::maxCode), U" ");
    EXPECT_FALSE(t.terminal.clusterTable().find(noLetter));
    for (const int32_t code :
         {noLetter, CharData::maxCode, SpeltCluster::firstCode | 0x7FF << 14 | 0x7F << 7,
          SpeltCluster::firstCode | 'e' << 14 | 0x7F << 7 | 0x7F}) {
        SCOPED_TRACE(code);
        TerminalFixture blank;
        blank.feed("e\xcc\x81"); // the table learns its letters
        blank.feed("\r");
        blank.terminal.buffer().insertCharacter(blank.terminal.makeCharData(Attribute(), code, 1),
                                                [] { return std::optional<TinyAtom>(); });
        blank.feed("\xcc\x81\xcc\x82");
        EXPECT_EQ(blank.terminal.character(blank.cell(0, 0).code()), U" \u0301\u0302");
    }
}

TEST(TerminalPrint, ALetterWithAMarkReadsBackAsFirstDecidedEveryTime) {
    // A letter that decomposes followed by a mark (spelt or not), and letters that compose with
    // their mark: only a normalisation tells the code; every such letter printed after reads
    // back as the first. (That it is normalised once, not at every one, bench-hostile-images
    // letter-decomposing-and-mark measures.)
    const char* const cases[] = {
        "\xc3\xa9\xcc\x82", // é and a circumflex: spelt
        "\xc3\xbc\xcc\x84", // ü and a macron: composes to ǖ
        "\xc3\x85\xcc\xa3", // Å and a dot below, which goes before its ring
        "e\xcc\x81",        // e and an acute: composes to é
        "\xce\xb1\xcc\x81", // α and an acute: composes to ά
    };
    for (const char* cluster : cases) {
        SCOPED_TRACE(escaped(cluster));
        TerminalFixture t;
        t.feed(std::string(cluster) + "\r\n"); // the first is decided
        const std::u32string first = t.terminal.character(t.cell(0, 0).code());
        std::string line;
        for (int i = 0; i < 40; ++i) {
            line += cluster;
        }
        for (int i = 0; i < 25; ++i) {
            t.feed(line + "\r\n");
        }
        for (int row = 0; row < t.terminal.rows() - 1; ++row) {
            for (int col = 0; col < 40; ++col) {
                ASSERT_EQ(t.terminal.character(t.cell(col, row).code()), first)
                    << col << ", " << row;
            }
        }
    }
}

TEST(TerminalPrint, TheFirstWideCharacterOfAFreshTerminalHasAnEmptyHalf) {
    // The templates of a print run are kept between runs: the very first run must not take a
    // half that was never made.
    for (const char* text : {"\xe4\xbd\xa0", "a\xe4\xbd\xa0", "\xc3\xa9\xe4\xbd\xa0"}) {
        SCOPED_TRACE(escaped(text));
        TerminalFixture t;
        t.feed(text);
        const int x = t.terminal.buffer().x() - 2;
        EXPECT_EQ(t.cell(x, 0).width(), 2);
        EXPECT_EQ(t.cell(x + 1, 0).width(), 0);
        EXPECT_EQ(t.cell(x + 1, 0).code(), 0);
    }
}

TEST(TerminalPrint, CodesOfCharacters) {
    TerminalFixture t;
    Terminal& terminal = t.terminal;
    EXPECT_EQ(terminal.code(U"A"), 'A');
    EXPECT_EQ(terminal.code(U"\uFFFF"), 0xFFFF);
    EXPECT_EQ(terminal.code(U"\r\n"), 10);
    const int32_t emoji = terminal.code(U"\U0001F600");
    EXPECT_GE(emoji, CharData::firstInternedCode);
    EXPECT_EQ(terminal.code(U"\U0001F600"), emoji);
    EXPECT_EQ(terminal.character(emoji), U"\U0001F600");
    EXPECT_EQ(terminal.character(emoji + 1), U" ") << "a code never handed out";
    EXPECT_EQ(terminal.character(0xD800), U" ");
    EXPECT_EQ(terminal.character(0x110000), U" ");
    EXPECT_EQ(terminal.character(-5), U" ");
    EXPECT_EQ(terminal.character('x'), U"x");
}

TEST(TerminalPrint, TextBeyondAsciiTakesWhatPlainAsciiTakesAfterEachChange) {
    // The cells text beyond ASCII is printed from are kept from one run to the next: every
    // change of what cells take besides the code must reach them as it reaches plain ASCII,
    // whose template is made apart.
    const struct {
        const char* name;
        const char* change;
    } changes[] = {
        {"colour", "\x1b[31m"},
        {"style and background", "\x1b[1;44m"},
        {"attributes reset", "\x1b[m"},
        {"link", "\x1b]8;;http://example.com/a\x1b\\"},
        {"another link", "\x1b]8;;http://example.com/b\x1b\\"},
        {"link ended", "\x1b]8;;\x1b\\"},
        {"prompt", "\x1b]133;A\x07"},
        {"command input", "\x1b]133;B\x07"},
        {"command output", "\x1b]133;C\x07"},
        {"alternate screen", "\x1b[?1049h\x1b[32m"},
        {"main screen", "\x1b[?1049l"},
    };
    TerminalFixture t;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        t.feed("\r\n\xc3\xa9"); // a run before the change
        t.feed(c.change);
        t.feed("\r\n\xc3\xa9\xe4\xbd\xa0");
        t.feed("b"); // a run of its own: plain ASCII
        const int y = t.terminal.buffer().y();
        const CharData plain = t.cell(3, y);
        ASSERT_EQ(plain.code(), 'b');
        for (const int x : {0, 1, 2}) {
            SCOPED_TRACE(x);
            const CharData cell = t.cell(x, y);
            if (cell.width() != 0) {
                EXPECT_TRUE(cell.attribute() == plain.attribute());
            }
            EXPECT_EQ(cell.payload().code, plain.payload().code);
            EXPECT_EQ(cell.semanticContentCode(), plain.semanticContentCode());
        }
    }
}

TEST(TerminalPrint, AClusterStopsGrowingAtThirtyTwoScalars) {
    TerminalFixture t;
    std::string marks;
    for (int i = 0; i < 100; ++i) {
        marks += "\xcc\x81";
    }
    t.feed("e" + marks + "x");
    EXPECT_EQ(t.terminal.character(t.cell(0, 0).code()).size(), 32u);
    EXPECT_EQ(t.cellText(1, 0), "x/1");
    EXPECT_EQ(t.cursor(), "2,0");
}

TEST(TerminalPrint, AClusterReadsBackAlikeWhereverItsBytesAreSplit) {
    // Output arrives in reads that end anywhere, also inside a cluster of many scalars: the cell
    // must hold what the cluster whole makes of it (the same scalars, so the same checksum, and
    // the same 32 kept at the cap), not what its part before the split makes of it as a
    // cluster of its own, and that part must leave nothing behind for the clusters after it.
    // Meanwhile the cell reads back as the part printed so far.
    std::u32string pastTheCap = U"a";
    for (char32_t mark = 0x0300; mark < 0x0300 + 40; ++mark) {
        pastTheCap += mark;
    }
    const struct {
        const char* name;
        std::string before; // printed first, in the same read
        std::u32string cluster;
        std::string after = "";
        // Bytes that print nothing (DEL, lone continuation bytes), sent after the first
        // `strayAfter` scalars of the cluster, which goes on past them.
        std::string stray = "";
        size_t strayAfter = 0;
    } cases[] = {
        {"a letter composed with its first mark, then three more", "",
         U"a\u0300\u0301\u0302\u0303"},
        {"the same in insert mode", "\x1b[4h", U"a\u0300\u0301\u0302\u0303"},
        // Without autowrap the cursor stays on the character printed at the right limit.
        {"the same on the right limit without autowrap",
         "\x1b[?7l\x1b[?69h\x1b[1;12sxxxxxxxxxxxx", U"a\u0300\u0301\u0302\u0303", "\r\n"},
        {"marks past what a cell keeps", "", pastTheCap},
        // Its start is a cluster printed before, or after, in the other order.
        {"a start printed before spelt otherwise", "x\xcc\xa3\xe1\xb7\x80 ",
         U"x\u1DC0\u0323\u0301"},
        {"a start printed after spelt otherwise", "", U"x\u1DC0\u0323\u0301",
         " x\xcc\xa3\xe1\xb7\x80"},
        {"a cluster that came twice before",
         "q\xcc\x81\xcc\xa3\xcc\x82\xcc\x84 q\xcc\x81\xcc\xa3\xcc\x82\xcc\x84 ",
         U"q\u0301\u0323\u0302\u0304\u0305"},
        {"a family of five", "",
         U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\u200D\U0001F468"},
        // A lone continuation byte or DEL is dropped: the marks after it join as if it were not
        // there, to the cluster as sent, not to what its part before it spells on its own.
        {"a stray byte after three marks of a letter that composes with the first", "",
         U"a\u0301\u0302\u030C\u0301", "", "\x80", 4},
        {"a stray byte after two marks of a letter that composes with the first", "",
         U"s\u0302\u0303\u0301\u0302", "", "\x80", 3},
        {"DEL and a stray byte after three marks", "", U"e\u0301\u0302\u030C\u0300", "",
         "\x7f\x80", 4},
    };
    const auto cells = [](TerminalFixture& t) {
        std::vector<std::pair<std::u32string, int>> out;
        for (int col = 0; col < 16; ++col) {
            out.emplace_back(t.terminal.character(t.cell(col, 0).code()), t.cell(col, 0).width());
        }
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where each scalar of the cluster ends in the stream.
        std::string stream = c.before;
        std::vector<size_t> scalarEnds;
        for (char32_t scalar : c.cluster) {
            if (scalarEnds.size() == c.strayAfter) {
                stream += c.stray;
            }
            UnicodeUtil::appendUtf8(stream, scalar);
            scalarEnds.push_back(stream.size());
        }
        const size_t clusterStart = c.before.size();
        const size_t clusterEnd = stream.size();
        stream += c.after + " z\x1b[1;1;1;1;1;16*y";
        TerminalFixture before;
        before.feed(c.before);
        const int at = before.terminal.buffer().x();
        TerminalFixture whole;
        whole.feed(stream);
        const auto want = cells(whole);
        EXPECT_EQ(GraphemeClusters::nfc(want[size_t(at)].first),
                  GraphemeClusters::nfc(c.cluster.substr(0, ClusterTable::maxClusterScalars)));
        TerminalFixture bytes;
        bytes.feedSplit(stream, {1});
        EXPECT_EQ(cells(bytes), want);
        EXPECT_EQ(bytes.host.replies, whole.host.replies);
        for (size_t split = clusterStart + 1; split < clusterEnd; ++split) {
            SCOPED_TRACE(split);
            TerminalFixture t;
            t.feed(std::string_view(stream).substr(0, split));
            const size_t printed = size_t(
                std::upper_bound(scalarEnds.begin(), scalarEnds.end(), split) - scalarEnds.begin());
            if (printed > 0) {
                EXPECT_EQ(GraphemeClusters::nfc(t.terminal.character(t.cell(at, 0).code())),
                          GraphemeClusters::nfc(c.cluster.substr(
                              0, std::min(printed, ClusterTable::maxClusterScalars))));
            }
            t.feed(std::string_view(stream).substr(split));
            const auto got = cells(t);
            EXPECT_EQ(got, want);
            EXPECT_EQ(t.host.replies, whole.host.replies);
            if (got != want || t.host.replies != whole.host.replies) {
                break; // one split shows it
            }
        }
    }
}

// ---- Properties -------------------------------------------------------------------------

struct CellDump {
    std::vector<ShownCell> cells;
    std::vector<bool> wrapped;
    std::vector<uint64_t> generations;
    std::string cursor;
    friend bool operator==(const CellDump&, const CellDump&) = default;
};

CellDump dumpCells(TerminalFixture& t, bool withGenerations) {
    CellDump dump;
    Buffer& buffer = t.terminal.buffer();
    for (int row = 0; row < buffer.lines().count(); ++row) {
        const BufferLine& line = buffer.lines()[row];
        const std::vector<ShownCell> cells = shownCells(t.terminal, line.cells());
        dump.cells.insert(dump.cells.end(), cells.begin(), cells.end());
        dump.wrapped.push_back(line.isWrapped());
        if (withGenerations) {
            dump.generations.push_back(line.generation());
        }
    }
    dump.cursor = t.cursor() + " base=" + std::to_string(buffer.yBase());
    return dump;
}

// Printable ASCII without '#', mixed with line controls, cursor moves, margins, modes and
// changes of what the cells take besides the code.
std::string randomAsciiStream(std::mt19937& random, size_t pieces) {
    static const char* const controls[] = {
        "\r\n",      "\r",        "\n",        "\b",       "\t",       "\x1b[1;1H",
        "\x1b[3;7H", "\x1b[2;4r", "\x1b[r",    "\x1b[?7l", "\x1b[?7h", "\x1b[?69h\x1b[3;9s",
        "\x1b[?69l", "\x1b[31m",  "\x1b[m",    "\x1b[K",   "\x1b[2C",  "\x1b[3D",
        "\x1b[?6h",  "\x1b[?6l",  "\x1b[5;1H",
        // What printed cells take besides the code: links, shell-integration content, colours.
        "\x1b]8;;http://example.com/a\x1b\\", "\x1b]8;;\x1b\\", "\x1b]133;A\x07",
        "\x1b]133;B\x07", "\x1b]133;C\x07", "\x1b[44m",
    };
    std::string out;
    for (size_t i = 0; i < pieces; ++i) {
        if (random() % 3 == 0) {
            out += controls[random() % std::size(controls)];
            continue;
        }
        const size_t length = 1 + random() % 30;
        for (size_t k = 0; k < length; ++k) {
            char c = char(0x20 + random() % 95);
            out.push_back(c == '#' ? '$' : c);
        }
    }
    return out;
}

TEST(TerminalPrintProperty, TheAsciiFastPathWritesWhatTheGeneralPathWrites) {
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string stream = randomAsciiStream(random, 60);
        TerminalFixture fast({.cols = 12, .rows = 6, .scrollback = 4});
        TerminalFixture general({.cols = 12, .rows = 6, .scrollback = 4});
        // The United Kingdom set replaces only '#', which the stream never holds: every byte
        // takes the character-at-a-time path and must land exactly where the run writer puts it.
        general.feed("\x1b(A");
        fast.feed(stream);
        general.feed(stream);
        EXPECT_EQ(dumpCells(fast, true), dumpCells(general, true));
    }
}

// Colours a run reads from the list's bytes: empty values, values past 255 and of four digits, an
// underline or a reset before them; and their near misses, which go the general way: a value of
// five digits, a value too few or too many, another spelling of the introducer, an unknown value,
// an underline colour or a second colour in front, a sub-parameter.
// clang-format off
const char* const colourLists[] = {
    "38;5;196", "48;2;10;20;30", "1;48;5;17", "7;38;2;1;2;3", "0", "", "4", "21", "39",
    "38;5;", "38;2;;;", "48;5;300", "38;2;999;1000;9999", "4;38;5;9", "0;48;2;1;2;3", ";38;5;1",
    "200", "38", "59", "38;5", "48;5;12345", "12345", "00001;38;5;1", "38;5;1;2", "38;2;1;2;3;4",
    "38;2;1;2", "38;05;1", "038;5;1", "38;38;5;1", "138;38;5;1", "1;2;38;5;1", "4;58;5;1",
    "58;5;1;38;5;2", "38;5;1:2", "4:3;38;5;1", "1;38;2;1;2;3;48;5;4",
};
// clang-format on

// A colour change as colourful output sends it, with values at random around the limits of what
// a run reads from the list's bytes, and at times a value too few or too many.
std::string randomColourList(std::mt19937& random) {
    static const char* const firsts[] = {"", "", "0;", "1;", "4;", "22;", "39;", "97;", ";", "59;"};
    static const char* const values[] = {"", "0", "7", "99", "255", "256", "0255", "9999", "12345"};
    std::string list = firsts[random() % std::size(firsts)];
    list += random() % 2 == 0 ? "38;" : "48;";
    const bool trueColor = random() % 2 == 0;
    list += trueColor ? "2" : "5";
    int count = trueColor ? 3 : 1;
    if (random() % 8 == 0) {
        count += random() % 2 == 0 ? -1 : 1;
    }
    for (int k = 0; k < count; ++k) {
        list += ";";
        list += values[random() % std::size(values)];
    }
    return list;
}

// A screen drawn cell by cell: moves with random parameters (omitted, zero, two of them, past
// the screen, too long to be short) and changes of colours, each followed by a character, a word
// or other text, among the modes and sequences that stop such a run or make it go the general
// way.
std::string randomCellByCellStream(std::mt19937& random, size_t pieces) {
    static const char finals[] = "ABCDGHdfEXK";
    // clang-format off
    static const char* const attributeLists[] = {
        // The shapes colourful output sends, and lists the attribute reads in other ways: colons,
        // an underline colour, a colour cut short, a value of five digits, too many parameters,
        // intermediates or a marker, which make it another sequence, and a colon first, which
        // makes it no sequence at all.
        "38;5;196", "48;2;10;20;30", "1;48;5;17", "0", "", "7;38;2;1;2;3", "22;39;49",
        "38:2::40:50:60", "4:3", "58;5;9", "59", "38;5", "48;2;1", "1;2;3;4;5;7;8;9;21;23;24;27",
        "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;31", "1;00038;5;7", "1$", "?1", ">4;1",
        ":4", ":",
    };
    // clang-format on
    // clang-format off
    static const char* const interruptions[] = {
        // Modes and regions the run either obeys or leaves to the general way.
        "\x1b[?6h", "\x1b[?6l", "\x1b[2;5r", "\x1b[r", "\x1b[?69h\x1b[3;9s", "\x1b[?69l",
        "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h",
        // What printed cells take besides the code.
        "\x1b(0", "\x1b(B", "\x1b[31;1m", "\x1b[m", "\x1b]8;;http://e.com/\x1b\\", "\x1b]8;;\x1b\\",
        "\x1b]133;A\x07",
        // Moves in shapes a run does not take, and what is not a move.
        "\x1b[?5H", "\x1b[1:2H", "\x1b[1;2;3H", "\x1b[ H", "\r\n", "\xc3\xa9",
    };
    // clang-format on
    // clang-format off
    static const char* const otherTexts[] = {
        // Text the run hands to the general print: beyond ASCII (box drawing between colours, a
        // mark joining the cell before, wide, a joiner, a character cut short by the next
        // sequence, C1 bytes), DEL, and a word too long for the row.
        "\xe2\x94\x82", "\xe2\x94\x82 ab", "\xcc\x81", "e\xcc\x81", "\xe4\xb8\xad", "a\xe2\x80\x8d",
        "\xe2\x94", "\xc2\x9b", "\x9b", "x\x7fy", "abcdefghijklmnopq",
    };
    // clang-format on
    const auto text = [&](std::string& out) {
        if (random() % 8 == 0) {
            out += otherTexts[random() % std::size(otherTexts)];
            return;
        }
        // Mostly one character, as drawn cell by cell; at times a word, nothing, or a word past
        // the short text the run takes.
        const size_t length = random() % 4 != 0 ? 1 : random() % 20;
        for (size_t k = 0; k < length; ++k) {
            out += char(0x21 + random() % 0x5E);
        }
    };
    std::string out;
    for (size_t i = 0; i < pieces; ++i) {
        if (random() % 12 == 0) {
            out += interruptions[random() % std::size(interruptions)];
            continue;
        }
        if (random() % 10 == 0) {
            out += random() % 2 == 0 ? "\x1b" "7" : "\x1b" "8";
        }
        if (random() % 3 == 0) {
            const unsigned kind = random() % 3;
            out += std::string("\x1b[") +
                   (kind == 0   ? attributeLists[random() % std::size(attributeLists)]
                    : kind == 1 ? colourLists[random() % std::size(colourLists)]
                                : randomColourList(random)) +
                   "m";
            if (random() % 4 != 0) {
                text(out);
            }
            continue;
        }
        out += "\x1b[";
        const auto value = [&] {
            switch (random() % 8) {
            case 0:
                return std::string();
            case 1:
                return std::string("0");
            case 2:
                return std::to_string(random() % 100000); // past four digits, or saturating
            default:
                return std::to_string(1 + random() % 14);
            }
        };
        out += value();
        if (random() % 2 == 0) {
            out += ";" + value();
        }
        out += finals[random() % (std::size(finals) - 1)];
        text(out);
    }
    return out;
}

// One stream fed to three terminals alike: whole (where cell runs take it), a byte at a time
// (where every sequence and character takes the general way) and in pieces of the sizes given
// (which end runs anywhere).
struct FedThreeWays {
    FedThreeWays(const TerminalSpec& spec, std::string_view stream,
                 const std::vector<size_t>& pieceSizes)
        : whole(spec), bytes(spec), pieces(spec) {
        whole.feed(stream);
        bytes.feedSplit(stream, {1});
        pieces.feedSplit(stream, pieceSizes);
    }
    TerminalFixture whole;
    TerminalFixture bytes;
    TerminalFixture pieces;
};

// Feeds `stream` whole (where cell runs take it) and one byte at a time (where every sequence
// and character takes the general way) and expects the same cells and rows to draw.
void expectWholeMatchesBytes(const TerminalSpec& spec, std::string_view stream) {
    TerminalFixture whole(spec);
    whole.feed(stream);
    TerminalFixture bytes(spec);
    bytes.feedSplit(stream, {1});
    EXPECT_EQ(dumpCells(whole, true), dumpCells(bytes, true));
    EXPECT_EQ(whole.terminal.getUpdateRange(), bytes.terminal.getUpdateRange());
}

TEST(TerminalPrintProperty, DrawingCellByCellLeavesWhatSequencesReadOneAtATimeLeave) {
    // Fed whole, the moves and their text go to the screen in runs; byte by byte, each sequence
    // and each character takes the general way. Pieces of random size end runs anywhere. The
    // later rounds draw on a screen wide enough for the longer words, which a run prints the
    // general way without ending. Unknown colour values are reported: captured, so that the
    // site's rate stays as other tests find it.
    const DiagnosticsCapture capture;
    std::mt19937 random(13);
    for (int round = 0; round < 90; ++round) {
        SCOPED_TRACE(round);
        // The last move's text runs on past what a run takes: the parser is left as that move
        // left it.
        const std::string stream =
            randomCellByCellStream(random, 200) + "\x1b[5;6Hp\x1b[2Cq" + std::string(40, 'w');
        const TerminalSpec spec{.cols = round < 60 ? 14 : 41, .rows = 7, .scrollback = 4};
        FedThreeWays fed(spec, stream, randomPieceSizes(random, 64, 90));
        TerminalFixture& whole = fed.whole;
        TerminalFixture& bytes = fed.bytes;
        for (TerminalFixture* other : {&bytes, &fed.pieces}) {
            EXPECT_EQ(dumpCells(whole, true), dumpCells(*other, true));
            EXPECT_EQ(whole.host.calls, other->host.calls);
            EXPECT_EQ(whole.terminal.getUpdateRange(), other->terminal.getUpdateRange());
            EXPECT_EQ(whole.terminal.getScrollInvariantUpdateRange(),
                      other->terminal.getScrollInvariantUpdateRange());
            const ParserParams& params = whole.terminal.parser().params();
            const ParserParams& otherParams = other->terminal.parser().params();
            EXPECT_TRUE(std::ranges::equal(params.values(), otherParams.values()));
            for (int k = 0; k < params.size(); ++k) {
                EXPECT_EQ(params.isOmitted(k), otherParams.isOmitted(k));
            }
        }
        // What the runs left behind decides what comes next: the held cursor and the marks.
        for (TerminalFixture* t : {&whole, &bytes}) {
            t->terminal.clearUpdateRange();
            t->feed("\x1b[?7lxy\x1b[2Az");
        }
        EXPECT_EQ(dumpCells(whole, true), dumpCells(bytes, true));
        EXPECT_EQ(whole.terminal.getUpdateRange(), bytes.terminal.getUpdateRange());
    }
}

TEST(TerminalPrintProperty, ColourChangesWithinACellByCellRunSetWhatTheGeneralReadingSets) {
    // Each list in the middle of a run, from an attribute with styles and both colours set, fed
    // whole, byte by byte and in two pieces split anywhere: a piece may end within the list or
    // right after it, where the run leaves it to the general reading. Unknown values are
    // reported: captured, so that the site's rate stays as other tests find it.
    const DiagnosticsCapture capture;
    const TerminalSpec spec{.cols = 14, .rows = 7, .scrollback = 4};
    for (const char* list : colourLists) {
        SCOPED_TRACE(list);
        const std::string stream = std::string("\x1b[1;3;4;38;5;100;48;2;1;2;3m\x1b[2;1Ha\x1b[") +
                                   list + "mb\x1b[3;2Hc\x1b[" + list + "md\x1b[1;5He\x1b[2;6Hf" +
                                   "\x1b[3;7Hg\x1b[4;8Hh\x1b[5;9Hi\x1b[6;9Hj";
        expectWholeMatchesBytes(spec, stream);
        TerminalFixture whole(spec);
        whole.feed(stream);
        for (size_t k = 1; k < stream.size(); ++k) {
            SCOPED_TRACE(k);
            TerminalFixture split(spec);
            split.feedSplit(stream, {k, stream.size()});
            ASSERT_EQ(dumpCells(whole, true), dumpCells(split, true));
        }
    }
}

TEST(TerminalPrintProperty, SequencesWithinACellByCellRunLeaveWhatTheyLeaveReadOneAtATime) {
    // A run takes the modes and the region once and again only after DECRC: what DECRC brings
    // back must reach the moves and prints after it within the same run.
    struct Case {
        const char* name;
        std::string stream;
    };
    // clang-format off
    const Case cases[] = {
        {"a restored cursor brings back autowrap off: the last column holds the cursor",
         "\x1b[?7l\x1b" "7\x1b[?7h\x1b[1;1Ha\x1b[2;2Hb\x1b" "8\x1b[3;14Hc\x1b[Dd\x1b[Be"},
        {"a restored cursor brings back autowrap on: a word may reach the last column",
         "\x1b" "7\x1b[?7l\x1b[1;1Ha\x1b[2;2Hb\x1b" "8\x1b[3;13Hcd\x1b[Ae\x1b[Bf"},
        {"a restored cursor brings back origin mode, which the run leaves to the general way",
         "\x1b[2;5r\x1b[?6h\x1b" "7\x1b[?6l\x1b[1;1Ha\x1b[2;2Hb\x1b" "8\x1b[3;3Hc\x1b[Ad"},
        {"moves up and down after erases stop at the region's edges",
         "\x1b[2;5r\x1b[3;1Ha\x1b[K\x1b[9Ab\x1b[2Xc\x1b[9Bd\x1b[Ke\x1b[9Bf"},
        {"an erase whose list starts with a colon is no sequence: its final is printed",
         "\x1b[3;1Habc\x1b[:Kd\x1b[2D\x1b[:2Xe\x1b[Df"},
        {"moves after a restored cursor stop at the region's edges, which DECRC leaves",
         "\x1b[2;5r\x1b[3;2H\x1b" "7\x1b[9Aa\x1b[9Bb\x1b" "8\x1b[9Ac\x1b" "8\x1b[9Bd\x1b[9Ce"},
        {"words run together past a word's reach wrap, and the moves after them go on",
         "\x1b[2;3Habcdefghijklmnopq\x1b[Ar\x1b[7;9Hstuvwxyzabcdefghij\x1b[2Ak"},
        {"text a line feed ends is printed once, and the moves after it go on",
         "\x1b[2;3Hab\r\ncd\x1b[3;4Hefghijklmnopqrstu\r\nv\x1b[Aw"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves after the case keep its run going, whatever it left.
        const std::string stream = c.stream + "\x1b[5;6Hp\x1b[2Cq\x1b[Gr" + std::string(20, 'w');
        expectWholeMatchesBytes({.cols = 14, .rows = 7, .scrollback = 4}, stream);
    }
}

TEST(TerminalPrintProperty, AListLongerThanAMoveEndingTheChunkEndsTheCellByCellRunWithinIt) {
    // Colours and erases within a run are read with lists of any length, which may end at the
    // chunk's last byte or a few bytes before it. Each chunk comes in a buffer of exactly its
    // size, so a read past it is a heap overflow under the sanitizers.
    std::string longColours = "\x1b[1";
    for (int i = 0; i < 30; ++i) {
        longColours += ";1";
    }
    const std::string starts[] = {
        "\r\x1b[38:2::255:128:0;4:3;58:5:9mX\x1b[;;1;0m",
        "\r\x1b[38:2::255:128:0;4:3mX\x1b[2;3Hab\x1b[;;1;0mc",
    };
    const std::string tails[] = {
        longColours + "m",
        longColours + "mz",
        longColours + "mzz\x1b[",
        "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16X",
    };
    for (const std::string& start : starts) {
        for (const std::string& tail : tails) {
            const std::string stream = start + tail;
            SCOPED_TRACE(stream);
            const TerminalSpec spec{.cols = 14, .rows = 7, .scrollback = 4};
            TerminalFixture whole(spec);
            const auto exact = std::make_unique<uint8_t[]>(stream.size());
            std::memcpy(exact.get(), stream.data(), stream.size());
            whole.terminal.feed(std::span<const uint8_t>(exact.get(), stream.size()));
            TerminalFixture bytes(spec);
            bytes.feedSplit(stream, {1});
            EXPECT_EQ(dumpCells(whole, true), dumpCells(bytes, true));
            EXPECT_EQ(whole.terminal.getUpdateRange(), bytes.terminal.getUpdateRange());
        }
    }
}

TEST(TerminalPrintProperty, CellByCellRunsKeepLongMovesOnScreensOfAnySize) {
    // The run keeps the cursor in 16-bit lanes, which hold screens up to 32766 cells across or
    // down: moves of up to 9999 cells at a time reach past that, and on wider or taller screens
    // the cursor itself would not fit.
    std::string stream;
    for (int i = 0; i < 5; ++i) {
        stream += "\x1b[9999Cx\x1b[9999By\x1b[Dz";
    }
    stream += "\x1b[9999;9999Ha\x1b[9999Db\x1b[9999Ac\x1b[9999dd\x1b[9999Ge\x1b[5;3Hf"
              "\x1b[9999Cg\x1b[9999Bh";
    const TerminalSpec specs[] = {
        {.cols = 32766, .rows = 3, .scrollback = 0}, {.cols = 32767, .rows = 3, .scrollback = 0},
        {.cols = 40000, .rows = 3, .scrollback = 0}, {.cols = 6, .rows = 32766, .scrollback = 0},
        {.cols = 6, .rows = 40000, .scrollback = 0},
    };
    for (const TerminalSpec& spec : specs) {
        SCOPED_TRACE(std::to_string(spec.cols) + "x" + std::to_string(spec.rows));
        expectWholeMatchesBytes(spec, stream);
    }
}

// `pieces` parts picked at random, one after the other.
std::string randomPieces(std::mt19937& random, std::span<const char* const> parts, size_t pieces) {
    std::string out;
    for (size_t i = 0; i < pieces; ++i) {
        out += parts[random() % parts.size()];
    }
    return out;
}

// Text of every kind the print path handles, with sequences between.
std::string randomMixedStream(std::mt19937& random, size_t pieces) {
    static const char* const parts[] = {
        "plain text ",
        "\xe4\xbd\xa0\xe5\xa5\xbd",
        "e\xcc\x81",
        "\xcc\x81",
        "\xf0\x9f\x98\x80",
        "\xe2\x98\xba\xef\xb8\x8f",
        "\xe2\x8c\x9a\xef\xb8\x8e",
        "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
        "\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab",
        "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",
        "\xe2\x80\x8d",
        "\xc3\x41",
        "\xff\x80",
        "\xe2\x82",
        "\xed\xa0\x80",
        "\r\n",
        "\n",
        "\b",
        "\t",
        "\x1b[1;1H",
        "\x1b[2;5H",
        "\x1b[31;1m",
        "\x1b[38;2;1;2;3m",
        "\x1b[0m",
        "\x1b[K",
        "\x1b[1J",
        "\x1b(0lqk\x1b(B",
        "\x0e\x1b)0q\x0f",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[2;4r",
        "\x1b[r",
        "\x1b[6n",
        "\x07",
    };
    return randomPieces(random, parts, pieces);
}

// Text beyond ASCII as the span writer meets it: runs of narrow and wide characters of every
// UTF-8 length, and around them everything it must leave to the character-at-a-time path
// (joiners, selectors, flags, marks, controls sent as UTF-8, invalid and truncated bytes). No
// '#': the comparison terminal prints through the United Kingdom set.
std::string randomUnicodeStream(std::mt19937& random, size_t pieces) {
    static const char* const parts[] = {
        "ab",
        " ",
        "\xc3\xa9\xc3\xa0",         // two-byte, narrow
        "\xd0\x9f\xd1\x80",         // Cyrillic
        "\xe4\xbd\xa0\xe5\xa5\xbd", // wide
        "\xe2\x94\x80\xe2\x94\xbc", // box drawing, narrow three-byte
        // Every length and both widths, one after the other.
        "\xe2\x94\x80\xe4\xbd\xa0\xe2\x94\xbc\xce\xb1\xf0\x9f\x98\x80\xe2\x86\x92",
        "\xf0\x9f\x98\x80",         // wide, four-byte
        "\xf0\x9d\x90\x80",         // narrow, four-byte
        "\xcc\x81",                 // combining mark
        "o\xcc\x81\xcc\xa3",        // two marks of two classes, joined in turn
        // four-byte wide with its skin tone
        "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
        "\xe2\x80\x8d",             // zero-width joiner
        "\xef\xb8\x8f",             // VS16
        "\xef\xb8\x8e",             // VS15
        "\xe2\x98\xba",             // text-default emoji
        "\xe2\x8c\x9a",             // wide emoji with a text variant
        "\xf0\x9f\x8f\xb3",         // narrow emoji with an emoji variant
        "\xf0\x9f\x8c\x88",         // rainbow, to follow a joiner
        "\xf0\x9f\x8f\xbd",         // skin tone
        "\xf0\x9f\x87\xa9",         // regional indicator
        "\xf0\x9f\x87\xaa",         // regional indicator
        "\xe1\x84\x80\xe1\x85\xa1", // Hangul jamo L V
        "\xc2\x85",                 // C1 control as UTF-8
        "\xc3\x41",                 // invalid: lead then ASCII
        "\xff",                     // never a lead byte
        "\x80",                     // lone continuation
        "\xe2\x82",                 // truncated
        "\xed\xa0\x80",             // encoded surrogate
        "\xe0\x80\xbf",             // overlong three-byte
        "\xf0\x8f\xbf\xbf",         // overlong four-byte
        "\xf4\x90\x80\x80",         // above U+10FFFF
        "\x7f",                     // DEL
        "\r\n",
        "\b",
        "\x1b[1;9H",
        "\x1b[31m",
        "\x1b[m",
        "\x1b[4h",
        "\x1b[4l",
        "\x1b[?7l",
        "\x1b[?7h",
        "\x1b[?69h\x1b[2;7s",
        "\x1b[?69l",
    };
    return randomPieces(random, parts, pieces);
}

// Feeds the stream whole to `fast` and one byte at a time to `general`: every character beyond
// ASCII is then completed from carried-over bytes and the United Kingdom set sends ASCII one
// character at a time, so nothing reaches the span writer.
void feedFastAndGeneral(TerminalFixture& fast, TerminalFixture& general, std::string_view stream) {
    general.feed("\x1b(A");
    fast.feed(stream);
    for (char byte : stream) {
        general.feed(std::string_view(&byte, 1));
    }
}

// Feeds `stream` as feedFastAndGeneral does and expects the same cells, cursor, wraps and
// change counts from both.
void expectSpanWriterMatchesGeneralPath(const TerminalSpec& spec, std::string_view stream) {
    TerminalFixture fast(spec);
    TerminalFixture general(spec);
    feedFastAndGeneral(fast, general, stream);
    const CellDump want = dumpCells(general, true);
    const CellDump got = dumpCells(fast, true);
    EXPECT_EQ(got.cursor, want.cursor);
    EXPECT_EQ(got.wrapped, want.wrapped);
    EXPECT_EQ(got.generations, want.generations);
    ASSERT_EQ(got.cells.size(), want.cells.size());
    for (size_t i = 0; i < got.cells.size(); ++i) {
        if (got.cells[i] != want.cells[i]) {
            ADD_FAILURE() << "cell " << i << ": " << ::testing::PrintToString(got.cells[i])
                          << " instead of " << ::testing::PrintToString(want.cells[i]);
            break;
        }
    }
}

TEST(TerminalPrintProperty, TheSpanWriterWritesWhatTheGeneralPathWrites) {
    std::mt19937 random(5);
    // A narrow screen wraps every few characters; on a wide one runs start and end anywhere in
    // the row, and rows hold many runs before they wrap, as lines of output do.
    for (const int cols : {9, 61}) {
        for (int round = 0; round < 80; ++round) {
            SCOPED_TRACE(::testing::Message() << cols << " columns, round " << round);
            const std::string stream = randomUnicodeStream(random, cols == 9 ? 120 : 400);
            expectSpanWriterMatchesGeneralPath(
                {.cols = cols,
                 .rows = 4,
                 .scrollback = 4,
                 .regionalIndicatorWidth = round % 2 == 0 ? RegionalIndicatorWidth::wide
                                                          : RegionalIndicatorWidth::narrow},
                stream);
        }
    }
}

TEST(TerminalPrintProperty, TheSpanWriterLeavesLeadBytesThatStartNoCharacterToTheGeneralPath) {
    // Bytes that look like leads but start no well-formed character, each among characters the
    // span writer takes, with room after them for a decoder that reads four bytes at once: the
    // general path prints such a lead as the Latin-1 character of its value.
    const char* const streams[] = {
        "ab\xc0\xaf\xce\xb1\xce\xb2\xce\xb3",       // overlong two-byte '/'
        "\xce\xb1\xc1\xbf\xe4\xbd\xa0xyz",          // overlong two-byte DEL
        "\xe4\xbd\xa0\xf5\x80\x80\x80\xe4\xbd\xa0", // a lead above 0xF4
        "ab\xf7\xbf\xbf\xbf\xce\xb1xy",             // the largest four-byte pattern
        "\xce\xb1\xf8\x88\x80\x80\x80\xce\xb1",     // a five-byte lead
    };
    for (const char* stream : streams) {
        SCOPED_TRACE(escaped(stream));
        expectSpanWriterMatchesGeneralPath({.cols = 9, .rows = 4, .scrollback = 4}, stream);
    }
}

TEST(TerminalPrintProperty, TheSameBytesSplitAnyWayGiveTheSameScreen) {
    std::mt19937 random(11);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const std::string stream = randomMixedStream(random, 80);
        TerminalFixture whole({.cols = 10, .rows = 5, .scrollback = 6});
        whole.feed(stream);
        for (int split = 0; split < 3; ++split) {
            TerminalFixture pieces({.cols = 10, .rows = 5, .scrollback = 6});
            for (size_t at = 0; at < stream.size();) {
                const size_t n =
                    std::min<size_t>(1 + random() % (split == 0 ? 2 : 17), stream.size() - at);
                pieces.feed(std::string_view(stream).substr(at, n));
                at += n;
            }
            EXPECT_EQ(dumpCells(whole, false), dumpCells(pieces, false));
            EXPECT_EQ(whole.host.replies, pieces.host.replies);
            EXPECT_EQ(whole.screen(), pieces.screen());
        }
    }
}

TEST(TerminalPrintProperty, ACharacterWidenedRightOfTheMarginsLeavesTheCursorAsSplitReadsDo) {
    // Autowrap off, margins at columns 1-7 of 9, the cursor right of them in column 9: the
    // character lands on the right margin and a selector widens it into column 8; the cursor
    // stays on the margin, however the bytes arrive.
    const std::string setup = "\x1b[?69h\x1b[;7s\x1b[?7l\x1b[;9H";
    const std::string cases[] = {
        "\xF0\x9F\x8F\xB3\xEF\xB8\x8F", // white flag, VS16
        "\xE2\x9D\xA4\xEF\xB8\x8F",     // heart, VS16
        "e\xCC\x81",                     // a mark: nothing widens
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(escaped(text));
        TerminalFixture whole({.cols = 9, .rows = 3, .scrollback = 0});
        whole.feed(setup + text);
        TerminalFixture bytes({.cols = 9, .rows = 3, .scrollback = 0});
        bytes.feed(setup);
        for (char c : text) {
            bytes.feed(std::string(1, c));
        }
        EXPECT_EQ(dumpCells(whole, false), dumpCells(bytes, false));
        EXPECT_EQ(whole.terminal.buffer().x(), 6);
    }
}

// `count` clusters, no two alike (nor canonically equivalent): a CJK ideograph with two of the
// first 21 combining marks above, of one combining class (seven bytes each), each followed by a
// blank.
std::u32string distinctCluster(size_t i) {
    return {char32_t(0x4E00 + i / (21 * 21)), char32_t(0x0300 + i / 21 % 21),
            char32_t(0x0300 + i % 21)};
}
std::string distinctClusters(size_t count, size_t first = 0) {
    std::string out;
    for (size_t i = first; i < first + count; ++i) {
        out += utf8(distinctCluster(i));
        out += ' ';
    }
    return out;
}

// What the cluster table may hold beside the cells of `t` (both screens and the scrollback): at
// most four clusters a cell, never fewer than a reclaim waits for, and eight joins for each.
void expectClusterTableWithinTheCells(TerminalFixture& t) {
    Terminal& terminal = t.terminal;
    const size_t cells =
        size_t(terminal.cols()) * size_t(terminal.normalBuffer().lines().maxLength() +
                                         terminal.altBuffer().lines().maxLength());
    // A row written in one go is reclaimed once it is stored.
    const size_t clusters =
        std::max(ClusterTable::minimumSweepSize, 4 * cells) + size_t(terminal.cols());
    EXPECT_LE(terminal.clusterTable().size(), clusters);
    EXPECT_LE(terminal.clusterTable().joinCount(), 8 * clusters);
}

TEST(TerminalPrintClusters, DistinctClustersKeepTheTableWithinWhatTheCellsHold) {
    // 20 x 5 with 10 rows of scrollback holds at most 300 cells; 160,000 distinct clusters
    // (320,000 with the one-mark prefixes) pass through.
    TerminalFixture t({.cols = 20, .rows = 5, .scrollback = 10});
    // A cluster the flood never scrolls away (row 0 is outside the scroll region), and one in
    // the scrollback's oldest row, which the flood pushes out.
    t.feed("x\xcc\x81\xcc\x82\x1b[2;5r\x1b[5;1H");
    const int32_t kept = t.cell(0, 0).code();
    const size_t total = 160000;
    for (size_t sent = 0; sent < total; sent += 20000) {
        t.feed(distinctClusters(20000, sent));
        expectClusterTableWithinTheCells(t);
        // Freed codes are handed out again, so a stream without end never runs out of them.
        for (int row = 1; row < 5; ++row) {
            for (int col = 0; col < 20; ++col) {
                EXPECT_LT(t.cell(col, row).code(), CharData::firstInternedCode +
                                                       int32_t(ClusterTable::minimumSweepSize) +
                                                       20);
            }
        }
    }
    // The cell that still holds its cluster keeps code and text; printing it again finds it.
    EXPECT_EQ(t.cell(0, 0).code(), kept);
    EXPECT_EQ(t.terminal.character(kept), U"x\u0301\u0302");
    t.feed("\x1b[1;5Hx\xcc\x81\xcc\x82");
    EXPECT_EQ(t.cell(4, 0).code(), kept);
    // The last clusters printed read back as sent (blanks aside: rows break anywhere).
    const auto withoutBlanks = [](std::string text) {
        std::erase(text, ' ');
        std::erase(text, wrapMarker);
        return text;
    };
    std::string shown;
    for (const std::string& row : t.screen()) {
        shown += withoutBlanks(row);
    }
    const std::string last = withoutBlanks(distinctClusters(10, total - 10));
    EXPECT_TRUE(shown.ends_with(last)) << escaped(shown);
}

TEST(TerminalPrintClusters, DistinctClustersLeaveCellsTheirClusters) {
    // Every cluster of the flood is new; a cluster outside the scroll region keeps its code and
    // text, and one built on it that was overwritten reads back as sent when printed again,
    // whatever its code went to meanwhile.
    TerminalFixture t({.cols = 20, .rows = 5, .scrollback = 10});
    // Row 0 stays outside the scroll region: a cluster, and a longer one built on it (so the
    // first keeps a join to it) that is overwritten at once, its code free to be reused.
    t.feed("x\xcc\x81\xcc\x82 x\xcc\x81\xcc\x82\xcc\x83\x1b[1;3Hy\x1b[2;5r\x1b[5;1H");
    const int32_t kept = t.cell(0, 0).code();
    const size_t total = 80000;
    const size_t step = 1000;
    for (size_t sent = 0; sent < total; sent += step) {
        t.feed(distinctClusters(step, sent));
    }
    expectClusterTableWithinTheCells(t);
    // The cell kept its cluster, and the longer cluster printed again reads back as sent,
    // whatever code its first one went to meanwhile.
    EXPECT_EQ(t.cell(0, 0).code(), kept);
    EXPECT_EQ(t.terminal.character(kept), U"x\u0301\u0302");
    t.feed("\x1b[1;5Hx\xcc\x81\xcc\x82\xcc\x83");
    EXPECT_EQ(t.terminal.character(t.cell(4, 0).code()), U"x\u0301\u0302\u0303");
    EXPECT_EQ(t.cell(0, 0).code(), kept);
}

TEST(TerminalPrintClusters, ALetterAndAMarkItComposesWithAreNotAnsweredWithAReclaimedCode) {
    // A letter and a mark it composes with join to a held cluster, which is then remembered by
    // the letter. Once no cell holds it, a flood of distinct clusters reclaims it and hands its
    // code to others: the letter and the mark printed again must read back as themselves.
    TerminalFixture t({.cols = 20, .rows = 5, .scrollback = 10});
    const std::string sent[] = {"e\xcc\x82", "\xce\xb1\xcc\x81", "o\xcc\x9b"}; // NFD of ê, ά, ơ
    const std::u32string composed[] = {U"\u00EA", U"\u03AC", U"\u01A1"};
    for (const std::string& text : sent) {
        t.feed(text + " ");
    }
    // Reclaiming starts once the table holds 65,536 clusters.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        t.feed(distinctClusters(40000, size_t(round) * 40000));
        t.feed("\x1b[H");
        for (const std::string& text : sent) {
            t.feed(text + " ");
        }
        for (size_t i = 0; i < std::size(sent); ++i) {
            EXPECT_EQ(GraphemeClusters::nfc(t.terminal.character(t.cell(int(2 * i), 0).code())),
                      composed[i]);
        }
    }
}

TEST(TerminalPrintClusters, ALongScrollbackOfClustersThatCameAgainReadsBackAsSent) {
    // Every cluster comes once more while the scrollback still holds it: the table keeps no
    // more joins than the scrollback shows clusters, and those printed again are found all the
    // same.
    const size_t count = 700000;
    TerminalFixture t({.cols = 120, .rows = 10, .scrollback = int(count * 3 / 120 + 10)});
    const std::string clusters = distinctClusters(count);
    t.feed(clusters);
    t.feed("\r\n" + clusters);
    EXPECT_LE(t.terminal.clusterTable().joinCount(), count);
    expectClusterTableWithinTheCells(t);
    t.feed("\x1b[H" + distinctClusters(3, count - 3));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(GraphemeClusters::nfc(t.terminal.character(t.cell(3 * i, 0).code())),
                  GraphemeClusters::nfc(distinctCluster(count - 3 + size_t(i))));
    }
}

TEST(TerminalPrintClusters, LettersWithRandomMarksReadBackAsSent) {
    // Letters with random combining diacritics, some composing with the letter, two or three a
    // letter: hardly a cluster comes twice, and the table stays within what the cells hold.
    TerminalFixture t({.cols = 40, .rows = 5, .scrollback = 10});
    std::mt19937 random(29);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<int> mark(0x0300, 0x036F);
    std::vector<std::u32string> clusters;
    for (int line = 0; line < 500; ++line) {
        clusters.clear();
        std::u32string text;
        for (int i = 0; i < 39; ++i) {
            std::u32string cluster(1, char32_t(letter(random)));
            cluster += char32_t(mark(random));
            for (int m = 0; m < 2 + line % 2; ++m) {
                cluster += char32_t(mark(random));
            }
            text += cluster;
            clusters.push_back(cluster);
        }
        t.feed(utf8(text) + "\r\n");
    }
    expectClusterTableWithinTheCells(t);
    // The last line reads back as sent, or canonically equivalent.
    for (int i = 0; i < 39; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GraphemeClusters::nfc(t.terminal.character(t.cell(i, 3).code())),
                  GraphemeClusters::nfc(clusters[size_t(i)]));
    }
}

TEST(TerminalPrintClusters, ClustersPrintedInTheRunThatReclaimsKeepTheirText) {
    // Every cluster stays on the screen or in the scrollback, so the table fills to the size at
    // which it reclaims; the run that crosses it interns several new clusters, and reclaiming
    // in the middle of that run must see the ones the run has already written.
    // Ideographs beyond U+FFFF take a code each (two columns, eight to a line): those of the
    // second plane's first block, then the third plane's.
    const int lines = int(ClusterTable::minimumSweepSize / 8);
    TerminalFixture t({.cols = 20, .rows = 5, .scrollback = lines});
    const auto ideographs = [](size_t first, size_t count) {
        std::string out;
        for (size_t i = first; i < first + count; ++i) {
            const size_t planeTwo = 0xA6E0;
            UnicodeUtil::appendUtf8(
                out, char32_t(i < planeTwo ? 0x20000 + i : 0x30000 + (i - planeTwo)));
        }
        return out;
    };
    size_t sent = 0;
    while (sent + 8 <= ClusterTable::minimumSweepSize - 2) {
        t.feed(ideographs(sent, 8) + "\r\n");
        sent += 8;
    }
    const size_t before = ClusterTable::minimumSweepSize - 2 - sent;
    t.feed(ideographs(sent, before) + "\r\n");
    sent += before;
    // One run of eight: the third reaches the size at which the table reclaims.
    t.feed(ideographs(sent, 8));
    EXPECT_EQ(t.screen()[4], ideographs(sent, 8));
    EXPECT_EQ(t.screen()[3], ideographs(sent - before, before));
}

// Clusters of every shape the print path writes whole, each one grapheme cluster: letters with
// up to 40 random marks (more than a cell keeps), composing, decomposing and out of order, after
// letters that decompose too; emoji sequences of random people that share their beginnings,
// with skin tones and presentation selectors; flags; Thai and Devanagari clusters; Hangul
// syllables of conjoining jamo, modern and archaic; a grapheme joiner among marks; ideographs
// with marks.
std::vector<std::u32string> clusterVocabulary(std::mt19937& random, size_t count) {
    static const char32_t people[] = {0x1F468, 0x1F469, 0x1F466, 0x1F467};
    std::vector<std::u32string> clusters;
    while (clusters.size() < count) {
        std::u32string cluster;
        switch (random() % 8) {
        case 0:
        case 1: {
            static const char32_t letters[] = {U'a', U'e', U'q', U'Z', 0x00E9, 0x03B1, 0x0439};
            cluster += letters[random() % std::size(letters)];
            const size_t marks = random() % 3 == 0 ? random() % 41 : 1 + random() % 6;
            for (size_t k = 0; k < marks; ++k) {
                cluster += char32_t(0x0300 + random() % 0x70);
            }
            break;
        }
        case 2:
            for (unsigned members = 2 + random() % 3, m = 0; m < members; ++m) {
                if (m > 0) {
                    cluster += U'\u200D';
                }
                cluster += people[random() % std::size(people)];
                if (random() % 4 == 0) {
                    cluster += char32_t(0x1F3FB + random() % 5);
                }
            }
            break;
        case 3: {
            static const std::u32string others[] = {
                U"\U0001F1E9\U0001F1EA", U"\u2764\uFE0F",         U"\u231A\uFE0E",
                U"\U0001F3F3\uFE0F\u200D\U0001F308", U"\U0001F44D\U0001F3FD"};
            cluster = others[random() % std::size(others)];
            break;
        }
        case 4:
            cluster += char32_t(0x0E01 + random() % 0x2E);
            cluster += U"\u0E34\u0E48\u0E31"[random() % 3];
            if (random() % 2 == 0) {
                cluster += char32_t(0x0E48 + random() % 4);
            }
            break;
        case 5:
            cluster += char32_t(0x0915 + random() % 0x25);
            cluster += U"\u093C\u093F\u0940\u0941\u0947"[random() % 5];
            if (random() % 2 == 0) {
                cluster += U'\u0902';
            }
            break;
        case 6: {
            // A leading consonant (or a syllable), vowels, trailing consonants: the modern ones
            // compose, the archaic ones stay as they are.
            const auto pick = [&](char32_t from, char32_t to) {
                return char32_t(from + random() % (to - from + 1));
            };
            if (random() % 4 == 0) {
                cluster += pick(0xAC00, 0xD7A3);
            } else {
                cluster += random() % 2 == 0 ? pick(0x1100, 0x115E) : pick(0xA960, 0xA97C);
                for (size_t vowels = 1 + random() % 2; vowels > 0; --vowels) {
                    cluster += random() % 2 == 0 ? pick(0x1161, 0x11A7) : pick(0xD7B0, 0xD7C6);
                }
            }
            for (size_t trailing = random() % 3; trailing > 0; --trailing) {
                cluster += random() % 2 == 0 ? pick(0x11A8, 0x11FF) : pick(0xD7CB, 0xD7FB);
            }
            break;
        }
        default:
            cluster += char32_t(0x4E00 + random() % 64);
            cluster += char32_t(0x0300 + random() % 0x70);
            cluster += U'\u034F'; // the grapheme joiner
            cluster += char32_t(0x0316 + random() % 8);
            break;
        }
        GraphemeClusters segmenter;
        if (segmenter.isSingleCluster(cluster)) {
            clusters.push_back(cluster);
        }
    }
    return clusters;
}

TEST(TerminalPrintClusters, ClustersWrittenAnyWayReadBackAsPrinted) {
    // Lines of clusters from a small vocabulary, so that clusters come again and are written
    // from the clusters they were before, some repeated by REP; fed whole, byte by byte, in
    // random pieces and through the general path (the United Kingdom set takes ASCII one
    // character at a time). However the bytes come, no cell is left holding a cluster being
    // written, every cluster reads back (canonically) as printed, capped at what a cell holds,
    // interning its text finds the cell's code, and each screen shows what the others do.
    std::mt19937 random(66);
    const std::vector<std::u32string> vocabulary = clusterVocabulary(random, 60);
    std::string stream;
    std::vector<std::u32string> printed;
    for (int line = 0; line < 150; ++line) {
        for (int k = 0; k < 8; ++k) {
            const std::u32string& cluster = vocabulary[random() % vocabulary.size()];
            for (char32_t c : cluster) {
                UnicodeUtil::appendUtf8(stream, c);
            }
            const std::u32string kept = cluster.substr(0, ClusterTable::maxClusterScalars);
            printed.push_back(kept);
            if (random() % 8 == 0) {
                stream += "\x1b[2b";
                printed.push_back(kept);
                printed.push_back(kept);
            }
            stream += ' ';
        }
        stream += "\r\n";
    }
    const TerminalSpec spec{.cols = 120, .rows = 5, .scrollback = 200};
    FedThreeWays fed(spec, stream, randomPieceSizes(random, 2000, 40));
    TerminalFixture general(spec);
    general.feed("\x1b(A");
    general.feed(stream);
    for (TerminalFixture* t : {&fed.whole, &fed.bytes, &fed.pieces, &general}) {
        Terminal& terminal = t->terminal;
        std::vector<std::u32string> shown;
        Buffer& buffer = terminal.buffer();
        for (int row = 0; row < buffer.lines().count(); ++row) {
            const BufferLine& line = buffer.lines()[row];
            for (int col = 0; col < line.count(); ++col) {
                const int32_t code = line[col].code();
                ASSERT_NE(code, ClusterTable::writingCode) << "row " << row << " col " << col;
                if (code == 0 || code == ' ' || line[col].width() == 0) {
                    continue;
                }
                const std::u32string text = terminal.character(code);
                shown.push_back(GraphemeClusters::nfc(text));
                ASSERT_EQ(terminal.code(text), code);
            }
        }
        ASSERT_EQ(shown.size(), printed.size());
        for (size_t i = 0; i < printed.size(); ++i) {
            ASSERT_EQ(shown[i], GraphemeClusters::nfc(printed[i])) << "cluster " << i;
        }
        // The screen's readers see what the cells hold.
        for (int row = 0; row < terminal.rows(); ++row) {
            for (int col = 0; col < terminal.cols(); ++col) {
                const std::optional<CharData> cell = terminal.getCharData(col, row);
                ASSERT_TRUE(cell);
                ASSERT_EQ(terminal.getCharacter(col, row), terminal.character(cell->code()));
            }
        }
    }
    for (TerminalFixture* other : {&fed.bytes, &fed.pieces, &general}) {
        EXPECT_EQ(dumpCells(fed.whole, false), dumpCells(*other, false));
    }
}

TEST(TerminalPrintClusters, ClustersOfManyScalarsReadBackAsPrinted) {
    // A letter with ever more marks, and an emoji sequence of ever more people, written whole.
    // (That such a cluster costs what its length costs, not a cluster held for each scalar joined
    // to it, perf-feed on the marks-* workloads measures.)
    struct Case {
        const char* name;
        std::u32string cluster;
    };
    std::u32string marks = U"x";
    for (char32_t mark = 0x0300; mark < 0x0300 + 31; ++mark) {
        marks += mark;
    }
    const Case cases[] = {
        {"a letter and three marks", marks.substr(0, 4)},
        {"a letter and eight marks", marks.substr(0, 9)},
        {"a letter and 31 marks", marks},
        {"five people",
         U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\u200D\U0001F468"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t;
        std::string bytes;
        for (char32_t scalar : c.cluster) {
            UnicodeUtil::appendUtf8(bytes, scalar);
        }
        t.feed(bytes + " ");
        EXPECT_EQ(t.terminal.character(t.cell(0, 0).code()), c.cluster);
    }
}

void printClustersFourTimes(TerminalFixture& t) {
    const std::u32string clusters[] = {
        U"\U0001F468\u200D\U0001F469\u200D\U0001F467",
        U"\U0001F468\u200D\U0001F469\u200D\U0001F466",
        U"\U0001F468\u200D\U0001F469",
        U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466",
        U"q\u0301\u0323\u0302\u0304",
        U"q\u0323\u0301\u0302\u0304", // canonically equivalent to the one before
        U"q\u0301\u0323\u0302",
    };
    std::string line;
    for (const std::u32string& cluster : clusters) {
        for (char32_t scalar : cluster) {
            UnicodeUtil::appendUtf8(line, scalar);
        }
        line += ' ';
    }
    std::vector<int32_t> codes;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        t.feed(line + "\r\n");
        int col = 0;
        for (size_t i = 0; i < std::size(clusters); ++i) {
            const int32_t code = t.cell(col, round).code();
            EXPECT_EQ(GraphemeClusters::nfc(t.terminal.character(code)),
                      GraphemeClusters::nfc(clusters[i]))
                << i;
            if (round == 0) {
                codes.push_back(code);
            } else {
                EXPECT_EQ(code, codes[i]) << i;
            }
            col += t.cell(col, round).width() + 1;
        }
    }
    EXPECT_EQ(codes[5], codes[4]);
}

TEST(TerminalPrintClusters, ClustersThatComeAgainKeepTheirCodeAndSpelling) {
    // Sequences that share their beginnings, one that ends where another goes on, and a cluster
    // spelt two ways, printed four times: every cell reads back as printed, the same code and
    // the same spelling each time, whether few clusters are held or many.
    for (const size_t held : {size_t(0), ClusterTable::chainedClustersBelow}) {
        SCOPED_TRACE(held);
        TerminalFixture t({.cols = 60, .rows = 5});
        t.feed(distinctClusters(held) + "\x1b[2J\x1b[H");
        printClustersFourTimes(t);
    }
}

TEST(TerminalPrintClusters, AFullResetFreesEveryCluster) {
    TerminalFixture t({.cols = 20, .rows = 5, .scrollback = 10});
    t.feed(distinctClusters(500) + "\xf0\x9f\x98\x80");
    t.feed("\033c");
    EXPECT_EQ(t.terminal.clusterTable().size(), 0u);
    // Codes are handed out again from the first.
    t.feed("e\xcc\x81");
    EXPECT_EQ(t.cell(0, 0).code(), CharData::firstInternedCode);
    EXPECT_EQ(t.terminal.character(CharData::firstInternedCode), U"e\u0301");
}

TEST(TerminalPrintProperty, ManyDistinctClustersReadBackTheSameOnEveryPath) {
    // Enough distinct clusters, and repeats of earlier ones, that clusters are reclaimed and
    // codes reused in the middle of runs; both terminals must agree on every cell, and every
    // cell must read back what was printed there.
    std::mt19937 random(3);
    const auto pieces = [&](int count) {
        std::string out;
        for (int piece = 0; piece < count; ++piece) {
            switch (random() % 6) {
            case 0:
                out += "\r\n";
                break;
            case 1: // a repeat of a cluster seen before, perhaps long gone
                out += distinctClusters(1, random() % 6000);
                break;
            case 2: // a flag of any two letters, then a family
                UnicodeUtil::appendUtf8(out, char32_t(0x1F1E6 + random() % 26));
                UnicodeUtil::appendUtf8(out, char32_t(0x1F1E6 + random() % 26));
                out += "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9";
                break;
            case 3: // letters with one to three marks: the first two spell the code, a third not
                for (int letter = 0; letter < 4; ++letter) {
                    out += char('a' + random() % 26);
                    for (unsigned mark = random() % 3; mark < 3; ++mark) {
                        UnicodeUtil::appendUtf8(out, char32_t(0x0300 + random() % 0x70));
                    }
                }
                break;
            default: // more distinct clusters in all than the table keeps before reclaiming
                out += distinctClusters(12, random() % 300000);
                break;
            }
        }
        return out;
    };
    // The screen is cleared before the last pieces, which a fresh terminal shows alike.
    const std::string last = "\x1b[2J\x1b[H" + pieces(40);
    const std::string stream = pieces(16000) + last;
    const TerminalSpec spec{.cols = 30, .rows = 6, .scrollback = 20};
    TerminalFixture fast(spec);
    TerminalFixture general(spec);
    feedFastAndGeneral(fast, general, stream);
    expectClusterTableWithinTheCells(fast);
    expectClusterTableWithinTheCells(general);
    // Codes may differ (the two paths intern alike clusters at other times, and reuse the codes
    // of reclaimed ones), and so may which spelling a held cluster reads back as; what each
    // cell shows may not.
    const CellDump want = dumpCells(general, false);
    const CellDump got = dumpCells(fast, false);
    EXPECT_EQ(got.cursor, want.cursor);
    ASSERT_EQ(got.cells.size(), want.cells.size());
    size_t mismatches = 0;
    for (size_t i = 0; i < got.cells.size(); ++i) {
        if (got.cells[i] != want.cells[i] && ++mismatches <= 3) {
            ADD_FAILURE() << "cell " << i << ": " << ::testing::PrintToString(got.cells[i])
                          << " instead of " << ::testing::PrintToString(want.cells[i]);
        }
    }
    TerminalFixture fresh(spec);
    fresh.feed(last);
    EXPECT_EQ(fast.screen(), fresh.screen());
    EXPECT_EQ(general.screen(), fresh.screen());
}

} // namespace
