/*
 * Parser-level tests feed escape sequences into a TerminalFixture and check the buffer, the cursor
 * and the current attribute. The areas covered are scroll and side margins, ED/EL erasure and soft
 * wraps, SGR and modes. Erase and SGR cases are tables run as parameterised suites. A random test
 * compares the terminal's SGR reader with readSgrPlainly, a straightforward switch over the same
 * parameter list. DiagnosticsCapture collects log lines so unknown or unhandled sequences can be
 * counted or matched exactly.
 */
#include "DiagnosticsCapture.h"
#include "TerminalFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using CellColor = Attribute::Color;

// ---- Margins ------------------------------------------------------------------------------------

TEST(TerminalMargins, DecstbmAndDecslrmSetTheRegion) {
    // A bottom of 0 means the last row, so "3;0" gives rows 2 to 23 (zero-based).
    TerminalFixture t({.cols = 20, .rows = 24});
    Buffer& buffer = t.terminal.buffer();
    t.feed("\x1b[3;0r");
    EXPECT_EQ(buffer.scrollTop(), 2);
    EXPECT_EQ(buffer.scrollBottom(), 23);
    t.feed("\x1b[5;5r");
    EXPECT_EQ(buffer.scrollTop(), 2) << "a region of one row is refused";
    t.feed("\x1b[?5r");
    EXPECT_EQ(buffer.scrollTop(), 2) << "with a private marker it is something else";
    t.feed("\x1b[10;5s");
    EXPECT_EQ(buffer.marginLeft(), 0) << "without DECLRMM CSI s is not DECSLRM";
    t.feed("\x1b[?69h\x1b[10;5s");
    EXPECT_EQ(buffer.marginLeft(), 4);
    EXPECT_EQ(buffer.marginRight(), 4);
    // An omitted right margin means the last column, so "3" alone gives columns 2 to 19.
    t.feed("\x1b[3s");
    EXPECT_EQ(buffer.marginLeft(), 2);
    EXPECT_EQ(buffer.marginRight(), 19);
}

// ---- Erasing --------------------------------------------------------------------------------

struct EraseCase {
    // The screen holds each row's trimmed text after the input. Erased cells at the end of a row
    // vanish, while erased cells before kept text show as spaces.
    const char* name;
    std::string input;
    Rows screen;
};

// Each row: a 6 x 4 terminal holding "aaaaaa", "bbbbbb", "cccccc", "dddddd", the cursor at
// column 2 of row 1, then the input.
const EraseCase eraseCases[] = {
    {"EL 0 erases to the end of the line", "\x1b[K", {"aaaaaa", "bb", "cccccc", "dddddd"}},
    {"EL 1 erases to the cursor", "\x1b[1K", {"aaaaaa", "   bbb", "cccccc", "dddddd"}},
    {"EL 2 erases the line", "\x1b[2K", {"aaaaaa", "", "cccccc", "dddddd"}},
    {"EL 3 erases nothing", "\x1b[3K", {"aaaaaa", "bbbbbb", "cccccc", "dddddd"}},
    {"ED 0 erases to the end of the screen", "\x1b[J", {"aaaaaa", "bb", "", ""}},
    {"ED 1 erases from the start of the screen", "\x1b[1J", {"", "   bbb", "cccccc", "dddddd"}},
    {"ED 2 erases the screen", "\x1b[2J", {"", "", "", ""}},
    {"a private marker does not change ED", "\x1b[?2J", {"", "", "", ""}},
};

class EraseTable : public ::testing::TestWithParam<EraseCase> {};

// "\x1b[2;3H" puts the cursor at zero-based column 2, row 1. No erase moves it, so the cursor
// check is the same for every case. EL 1 clears through the cursor's own column, leaving "   bbb".
TEST_P(EraseTable, ErasesCells) {
    const EraseCase& c = GetParam();
    TerminalFixture t({.cols = 6, .rows = 4});
    t.feed("aaaaaa\r\nbbbbbb\r\ncccccc\r\ndddddd\x1b[2;3H");
    t.feed(c.input);
    EXPECT_EQ(t.screen(), c.screen);
    EXPECT_EQ(t.cursor(), "2,1");
}

// Each instance is named from its case's name through testName, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Terminal, EraseTable, ::testing::ValuesIn(eraseCases),
                         [](const auto& info) { return testName(info.param.name); });

// The erase starts at column 2 under bold, underline, red on green. The cleared cell at column 3
// keeps only the ansi 2 background, with default foreground, no style, code 0 and width 1. Cells
// left of the cursor keep their letters.
TEST(TerminalErase, ErasedCellsTakeTheCurrentBackgroundOnly) {
    TerminalFixture t({.cols = 6, .rows = 2});
    t.feed("abcdef\x1b[1;3H\x1b[1;4;31;42m\x1b[K");
    EXPECT_EQ(t.cell(3, 0),
              CharData(Attribute(CellColor::defaultColor, CellColor::ansi256(2)), 0, 1));
    EXPECT_EQ(t.cell(1, 0).code(), 'b');
}

// An erase from a continuation row's first column to its end (ED 0 or EL 0 there, EL 2 anywhere)
// ends the continuation: what is written there next is a line of its own. Erases that start
// later, EL 1 and ECH keep the wrap.
TEST(TerminalErase, AnEraseFromTheFirstColumnEndsTheSoftWrap) {
    // At 4 columns "abcdefgh" fills rows 0 and 1, so row 1 is a soft-wrapped continuation. Each
    // case erases on row 1 and states whether the wrap survives.
    struct Case {
        const char* erase; // on row 1, which continues row 0
        bool wrapped;
    };
    const Case cases[] = {
        {"\x1b[2;1H\x1b[J", false}, {"\x1b[2;3H\x1b[J", true},   {"\x1b[2;1H\x1b[K", false},
        {"\x1b[2;3H\x1b[K", true},  {"\x1b[2;1H\x1b[2K", false}, {"\x1b[2;3H\x1b[2K", false},
        {"\x1b[2;4H\x1b[1K", true}, {"\x1b[2;1H\x1b[4X", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(escaped(c.erase));
        TerminalFixture t({.cols = 4, .rows = 3});
        t.feed("abcdefgh");
        ASSERT_TRUE(t.line(1).isWrapped());
        t.feed(c.erase);
        EXPECT_EQ(t.line(1).isWrapped(), c.wrapped);
    }
}

// A row rewritten and erased to its end (EL 0 or EL 2) no longer runs on into the row below: a
// path the old text had wrapped there is a line of its own for links, copies and reflow. tmux
// draws a split pane this way. EL 1 and ECH leave the row's end, and the wrap below it.
TEST(TerminalErase, ARowErasedToItsEndNoLongerRunsOnBelow) {
    // The path is 29 characters, so at 20 columns "./top.txt" spills onto row 1, which is marked
    // wrapped. The last case erases on row 1 itself from column 2 and, like the previous test,
    // keeps the wrap.
    const std::string wrappedPath = std::string(20, 'x') + "./top.txt";
    struct Case {
        const char* erase; // on row 0, whose text wrapped onto row 1
        bool wrapped;
    };
    const Case cases[] = {
        {"\x1b[1;1H\x1b[K", false}, {"\x1b[1;9H\x1b[K", false}, {"\x1b[1;9H\x1b[2K", false},
        {"\x1b[1;9H\x1b[1K", true}, {"\x1b[1;9H\x1b[4X", true},  {"\x1b[2;3H\x1b[K", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(escaped(c.erase));
        TerminalFixture t({.cols = 20, .rows = 3});
        t.feed(wrappedPath);
        ASSERT_TRUE(t.line(1).isWrapped());
        t.feed(c.erase);
        EXPECT_EQ(t.line(1).isWrapped(), c.wrapped);
    }

    TerminalFixture t({.cols = 20, .rows = 3});
    // CR and cursor-up return to row 0, which is rewritten shorter and cleared to its end. The
    // link at column 3 of row 1 is then only the 9 cells "./top.txt". Text and reflow treat the
    // two rows as separate lines at 40 columns and back at 20.
    t.feed(wrappedPath + "\r\x1b[Asee /tmp/folder\x1b[K");
    const std::optional<LinkMatch> link =
        t.terminal.implicitLinkMatch({3, 1}, t.terminal.buffer());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->text, "./top.txt");
    EXPECT_EQ(link->rowRanges, (std::vector<LinkMatch::RowRange>{{1, ColumnRange{0, 9}}}));
    EXPECT_EQ(t.terminal.getText({0, 0}, {9, 1}), "see /tmp/folder\n./top.txt");
    t.terminal.resize(40, 3);
    EXPECT_EQ(t.screen(), (Rows{"see /tmp/folder", "./top.txt", ""}));
    t.terminal.resize(20, 3);
    EXPECT_EQ(t.screen(), (Rows{"see /tmp/folder", "./top.txt", ""}));
}

// The row below an erased row is ended only where the screen holds one: a ring that holds fewer
// lines than the screen's rows keeps what lies in its slots beyond them untouched (reading
// through the ring would make or take that row).
TEST(TerminalErase, AnEraseToTheRowsEndTouchesNoRowTheScreenDoesNotHold) {
    // At 4 columns "abcdefghij" fills three rows, the last wrapped, and the cursor goes to the
    // start of row 1. setCount(2) makes the ring hold fewer lines than the screen's 3 rows. Row
    // 2's slot must be neither unwrapped nor counted back in by the erase.
    TerminalFixture t({.cols = 4, .rows = 3, .scrollback = 10});
    t.feed("abcdefghij\x1b[2;1H");
    CircularBufferLineList& lines = t.terminal.buffer().lines();
    ASSERT_TRUE(lines[2].isWrapped());
    const BufferLine* beyond = &lines[2];
    lines.setCount(2);
    for (const char* erase : {"\x1b[K", "\x1b[2K"}) {
        SCOPED_TRACE(escaped(erase));
        t.feed(erase);
        EXPECT_EQ(lines.count(), 2);
        EXPECT_TRUE(beyond->isWrapped());
    }
}

// Five lines on a 2-row screen leave 1 to 3 in scrollback. ED 3 drops only those, and the display
// offset and ring top both go back to 0.
TEST(TerminalErase, EdThreeDropsTheScrollbackAndKeepsTheScreen) {
    TerminalFixture t({.cols = 6, .rows = 2, .scrollback = 10});
    t.feed("1\r\n2\r\n3\r\n4\r\n5");
    ASSERT_EQ(t.scrollback(), (Rows{"1", "2", "3"}));
    t.feed("\x1b[3J");
    EXPECT_EQ(t.scrollback(), Rows{});
    EXPECT_EQ(t.screen(), (Rows{"4", "5"}));
    EXPECT_EQ(t.terminal.buffer().yDisp(), 0);
    EXPECT_EQ(t.terminal.buffer().linesTop, 0);
}

// ---- Character attributes -------------------------------------------------------------------

struct SgrCase {
    // The number of "Unknown SGR attribute" lines the input must log; most cases expect none.
    const char* name;
    std::string input;
    Attribute expected;
    int unknownLines = 0;
};

// Builds the expected attribute in one call. The underline style is given separately from the
// underline bit in the style set, and the two must agree.
Attribute styled(CharacterStyle style, CellColor fg = CellColor::defaultColor,
                 CellColor bg = CellColor::defaultColor,
                 UnderlineStyle underline = UnderlineStyle::none) {
    return Attribute(fg, bg, style, underline);
}

// Works on the parameter's own copy and returns it, so Attribute() can be decorated inline in the
// table.
Attribute withUnderlineColor(Attribute attribute, std::optional<CellColor> color) {
    attribute.setUnderlineColor(color);
    return attribute;
}

// Built once by a lambda at static initialisation, because styles combine only through insert.
const CharacterStyle boldAndUnderline = [] {
    CharacterStyle style = CharacterStyle::bold;
    style.insert(CharacterStyle::underline);
    return style;
}();

// "38;2;10;20" is one value short of a true colour: only the 38 and the 2 are consumed, so 10 and
// 20 are each read as unknown, giving 2 lines. "38;7;1" skips the unknown kind 7 and reads 1 as
// bold.
const SgrCase sgrCases[] = {
    {"22 ends bold and keeps the colour", "\x1b[1;31m\x1b[22m",
     styled(CharacterStyle::none, CellColor::ansi256(1))},
    {"256 colours after semicolons", "\x1b[38;5;208m",
     styled(CharacterStyle::none, CellColor::ansi256(208))},
    {"256 colours after colons", "\x1b[38:5:208m",
     styled(CharacterStyle::none, CellColor::ansi256(208))},
    {"an index above 255 is 255", "\x1b[38;5;300m",
     styled(CharacterStyle::none, CellColor::ansi256(255))},
    {"true colour after semicolons", "\x1b[38;2;10;20;30m",
     styled(CharacterStyle::none, CellColor::trueColor(10, 20, 30))},
    {"true colour after colons", "\x1b[38:2:10:20:30m",
     styled(CharacterStyle::none, CellColor::trueColor(10, 20, 30))},
    {"true colour with a colour space", "\x1b[48:2::10:20:30m",
     styled(CharacterStyle::none, CellColor::defaultColor, CellColor::trueColor(10, 20, 30))},
    {"a short true colour leaves the colour and reads on", "\x1b[38;2;10;20m",
     styled(CharacterStyle::none), 2},
    {"curly underline", "\x1b[4:3m",
     styled(CharacterStyle::underline, CellColor::defaultColor, CellColor::defaultColor,
            UnderlineStyle::curly)},
    {"4:0 removes the underline", "\x1b[4m\x1b[4:0m", styled(CharacterStyle::none)},
    {"4;3 is underline and italic", "\x1b[4;3m",
     [] {
         CharacterStyle style = CharacterStyle::underline;
         style.insert(CharacterStyle::italic);
         return styled(style, CellColor::defaultColor, CellColor::defaultColor,
                       UnderlineStyle::single);
     }()},
    {"21 is a double underline", "\x1b[21m",
     styled(CharacterStyle::underline, CellColor::defaultColor, CellColor::defaultColor,
            UnderlineStyle::double_)},
    {"an underline colour does not underline", "\x1b[58;5;9m",
     withUnderlineColor(Attribute(), CellColor::ansi256(9))},
    {"59 removes the underline colour", "\x1b[58;5;3m\x1b[59m", Attribute()},
    {"0 inside the list resets what came before", "\x1b[1;0;3m", styled(CharacterStyle::italic)},
    {"CSI m resets everything", "\x1b[1;4;7;31;42m\x1b[m", Attribute()},
    {"bright colours", "\x1b[91;101m",
     styled(CharacterStyle::none, CellColor::ansi256(9), CellColor::ansi256(9))},
    {"39 and 49 are the plain defaults", "\x1b[31;41m\x1b[39;49m", Attribute()},
    {"bold and underline together", "\x1b[1;4m",
     styled(boldAndUnderline, CellColor::defaultColor, CellColor::defaultColor,
            UnderlineStyle::single)},
    {"overline is unknown", "\x1b[53m", Attribute(), 1},
    {"with intermediates nothing happens", "\x1b[>4m", Attribute()},
    {"38 with nothing after it", "\x1b[38m", Attribute()},
    {"38;5 without an index", "\x1b[38;5m", Attribute()},
    {"an unknown colour kind is skipped and reading goes on", "\x1b[38;7;1m",
     styled(CharacterStyle::bold)},
    {"the colon form without an index", "\x1b[38:5m", Attribute()},
    {"a colon true colour of three values is too short", "\x1b[38:2:1:2;1m",
     styled(CharacterStyle::bold)},
    {"a colon true colour without a colour space", "\x1b[38:2:1:2:3;1m",
     styled(CharacterStyle::bold, CellColor::trueColor(1, 2, 3))},
    {"further colon values belong to the colour", "\x1b[38:5:208:1m",
     styled(CharacterStyle::none, CellColor::ansi256(208))},
    {"colon 256 colours above 255 are 255", "\x1b[48:5:300m",
     styled(CharacterStyle::none, CellColor::defaultColor, CellColor::ansi256(255))},
    {"true colour channels above 255 are 255", "\x1b[38;2;300;20;65535m",
     styled(CharacterStyle::none, CellColor::trueColor(255, 20, 255))},
    {"an unknown underline style is single", "\x1b[4:7m",
     styled(CharacterStyle::underline, CellColor::defaultColor, CellColor::defaultColor,
            UnderlineStyle::single)},
    {"4: with an empty style removes the underline", "\x1b[4m\x1b[4:m",
     styled(CharacterStyle::none)},
    {"an empty first parameter resets", "\x1b[3m\x1b[;1m", styled(CharacterStyle::bold)},
    {"a lone colour keeps the rest of the attribute", "\x1b[1;31;4m\x1b[48;2;1;2;3m\x1b[48;5;17m",
     styled(boldAndUnderline, CellColor::ansi256(1), CellColor::ansi256(17),
            UnderlineStyle::single)},
    {"colons after the colour kind of the semicolon form", "\x1b[48;2;1:2:3m",
     styled(CharacterStyle::none, CellColor::defaultColor, CellColor::trueColor(1, 2, 3))},
    {"256 colours above 255 are 255", "\x1b[38;5;300m",
     styled(CharacterStyle::none, CellColor::ansi256(255))},
    {"dashed and dotted underlines", "\x1b[4:5m\x1b[4:4m",
     styled(CharacterStyle::underline, CellColor::defaultColor, CellColor::defaultColor,
            UnderlineStyle::dotted)},
};

class SgrTable : public ::testing::TestWithParam<SgrCase> {};

// Each case gets its own capture and terminal. Every captured line must begin with the prefix,
// because rfind at position 0 returns 0 only for a match at the start.
TEST_P(SgrTable, SetsTheAttribute) {
    const SgrCase& c = GetParam();
    DiagnosticsCapture capture;
    TerminalFixture t;
    t.feed(c.input);
    EXPECT_EQ(t.terminal.currentAttribute(), c.expected);
    EXPECT_EQ(int(capture.captured().size()), c.unknownLines);
    for (const std::string& line : capture.captured()) {
        EXPECT_EQ(line.rfind("Unknown SGR attribute: ", 0), 0u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, SgrTable, ::testing::ValuesIn(sgrCases),
                         [](const auto& info) { return testName(info.param.name); });

// Built at run time: a true underline colour takes a slot of the process-wide table, which
// other tests expect empty when the program starts.
TEST(TerminalSgr, TrueUnderlineColour) {
    TerminalFixture t;
    t.feed("\x1b[58;2;255;0;0m");
    EXPECT_EQ(t.terminal.currentAttribute(),
              withUnderlineColor(Attribute(), CellColor::trueColor(255, 0, 0)));
}

// One line per unknown value; it names that value and then the whole list in brackets.
TEST(TerminalSgr, UnknownAttributesAreReportedWithTheWholeList) {
    DiagnosticsCapture capture;
    TerminalFixture t;
    t.feed("\x1b[1;53;3m");
    EXPECT_THAT(capture.captured(), ElementsAre("Unknown SGR attribute: 53 [1, 53, 3]"));
}

// The attribute in force when a character is printed is copied into its cell, so the reset before
// 'b' does not change 'a'.
TEST(TerminalSgr, PrintedCellsCarryTheAttribute) {
    TerminalFixture t;
    t.feed("\x1b[1;38;2;1;2;3ma\x1b[mb");
    EXPECT_EQ(t.cell(0, 0).attribute(),
              styled(CharacterStyle::bold, CellColor::trueColor(1, 2, 3)));
    EXPECT_EQ(t.cell(1, 0).attribute(), Attribute());
}

// One parameter of a list as a program writes it: its value (none when omitted) and whether a
// colon, not a semicolon, stands before it.
struct SgrParameter {
    // An empty value is read as 0 below, and a colon joins this parameter to the one before it as
    // a sub-parameter.
    std::optional<int> value;
    bool afterColon = false;
};

// What a list does to `a`, read one parameter at a time with a plain switch: the terminal's
// reader, which looks parameters up in a table and takes shortcuts, must come to the same.
Attribute readSgrPlainly(Attribute a, const std::vector<SgrParameter>& list, int& unknown) {
    // Values are clamped to 65535, and a missing value is 0. colon() is false past the end of the
    // list, and channel() clamps a colour component to 255. The style set is kept apart from `a`
    // and written back only at the end, so a 0 must reset both.
    const int n = int(list.size());
    auto value = [&](int i) { return std::min(list[size_t(i)].value.value_or(0), 65535); };
    auto colon = [&](int i) { return i < n && list[size_t(i)].afterColon; };
    auto channel = [&](int i) { return uint8_t(std::min(value(i), 255)); };
    CharacterStyle style = a.style();
    auto setUnderline = [&](UnderlineStyle underline) {
        if (underline == UnderlineStyle::none) {
            style.remove(CharacterStyle::underline);
        } else {
            style.insert(CharacterStyle::underline);
        }
        a.setUnderlineStyle(underline);
    };
    for (int i = 0; i < n; ++i) {
        const int p = value(i);
        if (p == 0) {
            a = Attribute();
            style = CharacterStyle::none;
        } else if (p >= 1 && p <= 9 && p != 4 && p != 6) {
            // Indexed by p - 1. The none entries for 4 and 6 are never reached, because 4 has its
            // own branch and 6 falls through to unknown.
            const CharacterStyle styles[] = {
                CharacterStyle::bold,    CharacterStyle::dim,       CharacterStyle::italic,
                CharacterStyle::none,    CharacterStyle::blink,     CharacterStyle::none,
                CharacterStyle::inverse, CharacterStyle::invisible, CharacterStyle::crossedOut};
            style.insert(styles[p - 1]);
        } else if (p == 4) {
            // A colon after 4 turns the next value into the underline style: 1 to 5 are taken as
            // they are, 0 or empty removes it, and larger values give single. So "4:7" is single
            // and "4:" is none.
            if (!colon(i + 1)) {
                setUnderline(UnderlineStyle::single);
            } else {
                const int s = value(++i);
                setUnderline(s <= 5 && s != 0 ? UnderlineStyle(s)
                             : s == 0         ? UnderlineStyle::none
                                              : UnderlineStyle::single);
            }
        } else if (p == 21) {
            setUnderline(UnderlineStyle::double_);
        } else if (p == 22) {
            style.remove(CharacterStyle::bold | CharacterStyle::dim);
        } else if (p == 24) {
            setUnderline(UnderlineStyle::none);
        } else if (p == 23 || p == 25 || p == 27 || p == 28 || p == 29) {
            // Indexed by p - 23. 24 is handled above and 26 counts as unknown, so their none
            // entries are never reached.
            const CharacterStyle styles[] = {CharacterStyle::italic,    CharacterStyle::none,
                                             CharacterStyle::blink,     CharacterStyle::none,
                                             CharacterStyle::inverse,   CharacterStyle::invisible,
                                             CharacterStyle::crossedOut};
            style.remove(styles[p - 23]);
        } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97) || p == 39) {
            // The last digit picks the colour, and the 90s add 8: 31 gives 1, 91 gives 9.
            // Backgrounds do the same with 100 to 107.
            a.setFg(p == 39 ? CellColor::defaultColor
                            : CellColor::ansi256(uint8_t(p % 10 + (p >= 90 ? 8 : 0))));
        } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107) || p == 49) {
            a.setBg(p == 49 ? CellColor::defaultColor
                            : CellColor::ansi256(uint8_t(p % 10 + (p >= 100 ? 8 : 0))));
        } else if (p == 59) {
            a.setUnderlineColor(std::nullopt);
        } else if (p == 38 || p == 48 || p == 58) {
            std::optional<CellColor> color;
            int used = 1;
            // The colon form takes the whole run of colon-joined values after p, even if no colour
            // results. "38:2:10:20:30" has a run of 4 and reads 10, 20, 30. "48:2::10:20:30" has a
            // run of 5 and skips the colour-space slot. "38:2:1:2;1" has a run of 3, so there is
            // no colour and the 1 after it is bold.
            if (colon(i + 1)) {
                int group = 1;
                while (colon(i + 1 + group)) {
                    ++group;
                }
                used = group;
                if (value(i + 1) == 5 && group >= 2) {
                    color = CellColor::ansi256(channel(i + 2));
                } else if (value(i + 1) == 2 && group >= 5) {
                    color = CellColor::trueColor(channel(i + 3), channel(i + 4), channel(i + 5));
                } else if (value(i + 1) == 2 && group == 4) {
                    color = CellColor::trueColor(channel(i + 2), channel(i + 3), channel(i + 4));
                }
            } else if (i + 1 < n && value(i + 1) == 5 && i + 2 < n) {
                color = CellColor::ansi256(channel(i + 2));
                used = 2;
            } else if (i + 1 < n && value(i + 1) == 2 && i + 4 < n) {
                color = CellColor::trueColor(channel(i + 2), channel(i + 3), channel(i + 4));
                used = 4;
            }
            if (color && p == 38) {
                a.setFg(*color);
            } else if (color && p == 48) {
                a.setBg(*color);
            } else if (color) {
                a.setUnderlineColor(*color);
            }
            // Together with the loop's own increment, this moves past p and everything the colour
            // consumed.
            i += used;
        } else {
            ++unknown;
        }
    }
    a.setStyle(style);
    return a;
}

// Lists of every kind, from a state that has every field of the attribute set: the reader's
// table, its colour shortcut and its handling of colons against the plain reading.
TEST(TerminalSgr, ListsDoWhatReadingThemOneParameterAtATimeDoes) {
    // Each branch's bounds are covered, along with values beyond them and ones that clamp.
    static const int values[] = {0,  1,  2,  3,  4,  5,   6,   7,   8,   9,   10,  21,   22,
                                 23, 24, 25, 27, 28, 29,  30,  37,  39,  40,  47,  49,   53,
                                 59, 89, 90, 97, 98, 100, 107, 108, 255, 256, 300, 65535};
    // Colour introducers and kinds come often, so that colours of both forms are read.
    static const int colourParts[] = {38, 48, 58, 5, 2};
    // A fixed seed makes every run draw the same 3000 lists, so a failure repeats.
    std::mt19937 random(11);
    // Sets every style bit, a curly underline, and all three colours in both forms. Each reset and
    // removal therefore has something to undo.
    const std::string start = "\x1b[1;2;3;4:3;5;7;8;9;38;5;100;48;2;1;2;3;58;5;9m";
    for (int round = 0; round < 3000; ++round) {
        std::vector<SgrParameter> list;
        // Every fourth list is a style and a 256-colour ("1;38;5;n"), which has a shortcut of its
        // own; its colons and values still vary.
        const bool styleAndColour = round % 4 == 0;
        // Style-and-colour rounds have exactly 4 parameters; other rounds have 1 to 7.
        const size_t length = styleAndColour ? 4 : 1 + random() % 7;
        std::string input = "\x1b[";
        for (size_t k = 0; k < length; ++k) {
            SgrParameter parameter;
            // A colon straight after CSI makes the sequence an error, which is not an SGR.
            const bool colonAllowed = k > 1 || (k == 1 && list[0].value);
            parameter.afterColon = colonAllowed && random() % 4 == 0;
            if (random() % 10 != 0) {
                parameter.value = random() % 3 == 0 ? colourParts[random() % 5]
                                                    : values[random() % std::size(values)];
            }
            // In style-and-colour rounds, position 1 becomes 38 or 48 and position 2 becomes 5,
            // each with a 7 in 8 chance. Otherwise they keep their random value.
            if (styleAndColour && (k == 1 || k == 2) && random() % 8 != 0) {
                parameter.value = k == 2 ? 5 : colourParts[random() % 2];
            }
            if (k > 0) {
                input += parameter.afterColon ? ':' : ';';
            }
            if (parameter.value) {
                input += std::to_string(*parameter.value);
            }
            list.push_back(parameter);
        }
        input += 'm';
        SCOPED_TRACE(input.substr(1));
        // A fresh capture and terminal each round. The expected count of log lines comes out of
        // readSgrPlainly through `unknown`.
        DiagnosticsCapture capture;
        TerminalFixture t;
        t.feed(start);
        const Attribute before = t.terminal.currentAttribute();
        t.feed(input);
        int unknown = 0;
        EXPECT_EQ(t.terminal.currentAttribute(), readSgrPlainly(before, list, unknown));
        EXPECT_EQ(int(capture.captured().size()), unknown);
    }
}

// ---- Modes ----------------------------------------------------------------------------------

TEST(TerminalModes, ModesReachBothScreens) {
    // Insert mode, DECLRMM and autowrap are set while the normal screen is active. Both buffers
    // must still report them.
    TerminalFixture t;
    Terminal& terminal = t.terminal;
    t.feed("\x1b[4h\x1b[?69h\x1b[?7l");
    for (Buffer* screen : {&terminal.normalBuffer(), &terminal.altBuffer()}) {
        EXPECT_TRUE(screen->insertMode());
        EXPECT_TRUE(screen->marginMode());
        EXPECT_FALSE(screen->wraparound());
    }
    t.feed("\x1b[4l\x1b[?69l\x1b[?7h");
    for (Buffer* screen : {&terminal.normalBuffer(), &terminal.altBuffer()}) {
        EXPECT_FALSE(screen->insertMode());
        EXPECT_FALSE(screen->marginMode());
        EXPECT_TRUE(screen->wraparound());
    }
}

// The initial takeCalls discards whatever setting up the fixture reported. Two hides followed by
// two shows yield one notification each.
TEST(TerminalModes, CursorVisibilityNotifiesOnChangesOnly) {
    TerminalFixture t;
    t.takeCalls();
    t.feed("\x1b[?25l\x1b[?25l\x1b[?25h\x1b[?25h");
    EXPECT_THAT(t.takeCalls(), ElementsAre("hideCursor", "showCursor"));
}

// Mode 45 is refused while autowrap is off, and it takes effect once autowrap is back on.
TEST(TerminalModes, ReverseWraparoundNeedsAutowrap) {
    TerminalFixture t;
    t.feed("\x1b[?7l\x1b[?45h");
    EXPECT_FALSE(t.terminal.reverseWraparound());
    t.feed("\x1b[?7h\x1b[?45h");
    EXPECT_TRUE(t.terminal.reverseWraparound());
}

// The terminal starts silent, so the first unhandled modes log nothing. Each logged line names the
// mode, and for plain SM it also lists the intermediates in brackets.
TEST(TerminalModes, UnhandledModesAreLoggedOnlyWhenAsked) {
    DiagnosticsCapture capture;
    TerminalFixture t;
    t.feed("\x1b[?7777h\x1b[12h");
    EXPECT_THAT(capture.captured(), IsEmpty());
    t.terminal.setSilentLog(false);
    t.feed("\x1b[?7777h\x1b[?7777l\x1b[12h\x1b[>1h");
    EXPECT_THAT(capture.captured(),
                ElementsAre("Info: Unhandled DEC Private Mode Set (DECSET) with 7777",
                            "Info: Unhandled DEC Private Mode Reset (DECRST) with 7777",
                            "Info: Unhandled verbatim setMode with 12 and []",
                            "Info: Unhandled setMode (SM) with 1 and [62]"));
}

} // namespace
