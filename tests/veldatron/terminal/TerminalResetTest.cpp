#include "SearchService.h"
#include "SelectionService.h"
#include "TerminalFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace veldatron;
using namespace veldatron::testing;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The stops of a screen, by column.
std::vector<int> stops(const Buffer& buffer) {
    std::vector<int> columns;
    for (size_t col = 0; col < buffer.tabStops().size(); ++col) {
        if (buffer.tabStops()[col]) {
            columns.push_back(int(col));
        }
    }
    return columns;
}

// ---- Full reset -----------------------------------------------------------------------------

TEST(TerminalReset, FullResetReturnsToPowerOnAndKeepsSizeAndCursorVisibility) {
    TerminalFixture t({.cols = 20, .rows = 6});
    t.feed("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\nseven");
    t.feed("\x1b[?25l\x1b[?2026h\x1b G\x1b[3g\x1b(0\x1b[1;31m\x1b[2;4r\x1b[?6h\x1b[?7l\x1b[4h");
    t.feed("\x1b[?69h\x1b[3;9s\x1b[3 S");
    t.terminal.activateAltBuffer(std::nullopt);
    t.feed("\x1b[5;5Halt");
    t.takeCalls();

    t.feed("\x1b"
           "c");
    Terminal& terminal = t.terminal;
    EXPECT_FALSE(terminal.isCurrentBufferAlternate());
    EXPECT_EQ(t.screen(), Rows(6, ""));
    EXPECT_EQ(t.scrollback(), Rows{});
    EXPECT_EQ(t.cursor(), "0,0");
    EXPECT_TRUE(terminal.isCursorHidden());
    EXPECT_EQ(terminal.cols(), 20);
    EXPECT_EQ(terminal.rows(), 6);
    EXPECT_FALSE(terminal.synchronizedOutputActive());
    EXPECT_FALSE(terminal.cc().send8bit);
    EXPECT_EQ(terminal.charset(), nullptr);
    EXPECT_EQ(terminal.currentAttribute(), Attribute());
    EXPECT_FALSE(terminal.originMode());
    EXPECT_FALSE(terminal.marginMode());
    EXPECT_FALSE(terminal.insertMode());
    EXPECT_TRUE(terminal.wraparound());
    EXPECT_EQ(terminal.currentBidiState(), BidiPresentationState::Default);
    const Buffer& buffer = terminal.buffer();
    EXPECT_EQ(buffer.scrollTop(), 0);
    EXPECT_EQ(buffer.scrollBottom(), 5);
    EXPECT_EQ(buffer.marginLeft(), 0);
    EXPECT_EQ(buffer.marginRight(), 19);
    EXPECT_EQ(stops(buffer), (std::vector<int>{0, 8, 16}));
    EXPECT_THAT(t.takeCalls(), ElementsAre("synchronizedOutputChanged false", "mouseModeChanged",
                                           "bufferActivated"));
    t.executor.advance(2s);
    EXPECT_THAT(t.takeCalls(), IsEmpty()) << "the time-out went with the mode";
}

TEST(TerminalReset, FullResetInTheMiddleOfAChunkResetsTheParserToo) {
    TerminalFixture t({.cols = 20, .rows = 3});
    // A UTF-8 character cut by the reset must not join what follows.
    t.feed("\x1b[1;31m\xe2\x80\x1b"
           "cok\x1b[6n");
    EXPECT_EQ(t.screen(), (Rows{"ok", "", ""}));
    EXPECT_EQ(t.cell(0, 0).attribute(), Attribute());
    EXPECT_EQ(t.takeReplies(), "\\x1b[1;3R");
}

TEST(TerminalReset, AResetFromTheAlternateScreenStartsAtHome) {
    TerminalFixture t({.cols = 10, .rows = 3});
    t.terminal.activateAltBuffer(std::nullopt);
    t.feed("\x1b[2;2H\x1b[?25l");
    t.feed("\x1b"
           "c");
    EXPECT_FALSE(t.terminal.isCurrentBufferAlternate());
    EXPECT_EQ(t.cursor(), "0,0") << "not the alternate screen's cursor";
}

// ---- Resize ---------------------------------------------------------------------------------

TEST(TerminalResize, SizesBelowTheMinimumAreRaised) {
    TerminalFixture t({.cols = 20, .rows = 6});
    t.terminal.resize(1, 0);
    EXPECT_EQ(t.terminal.cols(), 2);
    EXPECT_EQ(t.terminal.rows(), 1);
    EXPECT_EQ(t.terminal.options().cols, 2);
    EXPECT_EQ(t.terminal.options().rows, 1);
    EXPECT_EQ(t.terminal.altBuffer().cols(), 2);
}

TEST(TerminalResize, TheCursorStaysOnTheScreen) {
    TerminalFixture t({.cols = 20, .rows = 6});
    t.feed("\x1b[6;20Hx");
    ASSERT_EQ(t.cursor(), "20,5");
    t.terminal.resize(8, 3);
    EXPECT_EQ(t.terminal.buffer().x(), 7);
    EXPECT_LT(t.terminal.buffer().y(), 3);
    t.feed("\x1b[6n");
    EXPECT_EQ(t.takeReplies(), "\\x1b[3;8R");
}

TEST(TerminalResize, TabStopsUpToTheOldWidthAreKept) {
    TerminalFixture t({.cols = 20, .rows = 3});
    t.feed("\x1b[1;9H\x1b[g\x1b[1;4H\x1bH");
    t.terminal.resize(40, 3);
    EXPECT_EQ(stops(t.terminal.buffer()), (std::vector<int>{0, 3, 16, 24, 32}));
    EXPECT_EQ(stops(t.terminal.altBuffer()), (std::vector<int>{0, 8, 16, 24, 32}))
        << "the alternate screen's stops follow its own";
    t.terminal.resize(10, 3);
    EXPECT_EQ(stops(t.terminal.buffer()), (std::vector<int>{0, 3}));
}

TEST(TerminalResize, TheAlternateScreenIsResizedToo) {
    TerminalFixture t({.cols = 20, .rows = 6});
    t.terminal.activateAltBuffer(std::nullopt);
    t.feed("\x1b[6;1Hbottom");
    t.terminal.resize(30, 4);
    EXPECT_EQ(t.terminal.buffer().cols(), 30);
    EXPECT_EQ(t.terminal.buffer().rows(), 4);
    EXPECT_EQ(t.terminal.buffer().scrollBottom(), 3);
    t.terminal.activateNormalBuffer(true);
    EXPECT_EQ(t.terminal.buffer().cols(), 30);
    EXPECT_EQ(t.screen().size(), 4u);
}

// Wide text narrowed while the cursor's line held it is cut at the new edge; once a clear has
// taken the cursor off that line, widening joins its rows again. Every wide character keeps both
// halves in one row, and the widening neither loses nor invents one.
TEST(TerminalResize, WideTextClearedBetweenResizesIsJoinedWithinItsRows) {
    struct Case {
        const char* name;
        TerminalSpec size;
        std::string text;
        int narrowTo;
        std::string clear;
    };
    std::string twoScreens;
    for (int i = 0; i < 80 * 24; ++i) {
        twoScreens += "字";
    }
    const Case cases[] = {
        {"one row, repeated",
         {.cols = 6, .rows = 1, .scrollback = 100},
         "字\x1b[40b",
         5,
         "\x1b[2J"},
        {"what Ctrl+L sends",
         {.cols = 80, .rows = 24, .scrollback = 100},
         twoScreens,
         79,
         "\x1b[H\x1b[2J"},
        {"erased below the cursor",
         {.cols = 6, .rows = 3, .scrollback = 100},
         "字\x1b[40b",
         5,
         "\x1b[1;1H\x1b[J"},
    };
    const auto wideCharacters = [](Terminal& terminal) {
        int count = 0;
        CircularBufferLineList& lines = terminal.buffer().lines();
        for (int row = 0; row < lines.count(); ++row) {
            const BufferLine& line = lines[row];
            for (int col = 0; col < line.count(); ++col) {
                if (line[col].width() == 2) {
                    EXPECT_TRUE(col + 1 < line.count() && line[col + 1].width() == 0)
                        << "row " << row << " column " << col << ": a wide character's half";
                    ++count;
                }
            }
        }
        return count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t(c.size);
        t.feed(c.text);
        t.terminal.resize(c.narrowTo, c.size.rows);
        t.feed(c.clear);
        const int before = wideCharacters(t.terminal);
        t.terminal.resize(c.size.cols, c.size.rows);
        EXPECT_EQ(wideCharacters(t.terminal), before);
        EXPECT_EQ(t.terminal.buffer().lines().count(), t.terminal.buffer().yBase() + c.size.rows);
    }
}

// A pager whose last row is full writes its prompt " \b:" after it (the blank wraps, and the
// next row continues the full one), then clears that row for the shell's prompt. The cleared row
// continues nothing: narrowing then widening keeps the full row whole and the prompt, or output
// written there, a row of its own, and a copy gives them as two lines. Rows a program really
// wrapped (or erased only after their first cells) still join and split.
TEST(TerminalResize, ARowAProgramErasedIsALineOfItsOwn) {
    struct Case {
        const char* name;
        std::string after;  // after the full row
        Rows narrow;        // at 14 columns, scrollback and screen
        Rows wide;          // back at 20
        std::string copied; // rows 1 and 2, before the resize
    };
    const std::string full = "START" + std::string(12, 'x') + "END";
    const Case cases[] = {
        {"cleared by EL 0 from its first column",
         " \b:\r\x1b[K$ ",
         {"$ ", "STARTxxxxxxxxx", "~xxxEND", "$ "},
         {"$ ", full, "$ "},
         full + "\n$ "},
        {"cleared by EL 2 from its second column",
         " \b:\x1b[2K\r$ ",
         {"$ ", "STARTxxxxxxxxx", "~xxxEND", "$ "},
         {"$ ", full, "$ "},
         full + "\n$ "},
        {"output after the erase",
         " \b:\r\x1b[Krow-after\r\n$ ",
         {"$ ", "STARTxxxxxxxxx", "~xxxEND", "row-after", "$ "},
         {"$ ", full, "row-after", "$ "},
         full + "\nrow-after"},
        {"a line the program wrapped",
         "more\r\n$ ",
         {"$ ", "STARTxxxxxxxxx", "~xxxENDmore", "$ "},
         {"$ ", full, "~more", "$ "},
         full + "more"},
        {"erased after its first cells",
         "more\b\b\x1b[K\r\n$ ",
         {"$ ", "STARTxxxxxxxxx", "~xxxENDmo", "$ "},
         {"$ ", full, "~mo", "$ "},
         full + "mo"},
    };
    const auto everyRow = [](TerminalFixture& t) {
        Rows rows = t.scrollback();
        for (const std::string& row : t.screen()) {
            rows.push_back(row);
        }
        while (!rows.empty() && rows.back().empty()) {
            rows.pop_back();
        }
        return rows;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = 20, .rows = 6, .scrollback = 100});
        const auto selection = SelectionService::create(t.terminal);
        t.feed("$ \r\n" + full + c.after);
        selection->setSelection({0, 1}, {19, 2});
        EXPECT_EQ(selection->getSelectedText(), c.copied);

        t.terminal.resize(14, 6);
        t.feed("\r$ \x1b[K"); // the shell's line editor redraws its prompt
        EXPECT_EQ(everyRow(t), c.narrow);
        t.terminal.resize(20, 6);
        EXPECT_EQ(everyRow(t), c.wide);
    }
}

// The alternate screen keeps the cells beyond its width when it narrows, so that a widening
// shows them again. Until then they are not on the screen, and nothing reads them: neither a copy
// (select-all, a drag over two rows), the screen's text, a search nor a double click; nor a wide
// character in the last column, whose right half the width cuts off. Here the program redraws
// one row shorter after the narrowing, as less does, and leaves the others.
TEST(TerminalResize, CellsANarrowedScreenKeepsBeyondItsWidthAreNotRead) {
    TerminalFixture t({.cols = 30, .rows = 4, .scrollback = 100});
    const auto selection = SelectionService::create(t.terminal);
    SearchService search(t.terminal);
    const std::string han = "\xe4\xb8\xad"; // a wide character
    const std::string xs(19, 'x');
    t.feed("\x1b[?1049h\x1b[Hone\x1b[1;23HGHOST\x1b[2;1Htwo\x1b[2;16Hsplittail\x1b[3;1H" + xs +
           han + "zz");
    const auto found = [&](const std::string& term) {
        const auto result = search.findNext(term, SearchOptions{});
        return result ? std::to_string(result->col) + "," + std::to_string(result->row) : "none";
    };
    const auto screenText = [&] {
        const std::vector<uint8_t> data =
            t.terminal.getBufferAsData(Terminal::BufferKind::active, StringEncoding::utf8);
        return std::string(data.begin(), data.end());
    };

    t.terminal.resize(20, 4);
    search.invalidate();
    t.feed("\x1b[1;1Hone\x1b[K");
    const std::string gap(12, ' ');
    const std::string shown = "one\ntwo" + gap + "split\n" + xs;
    EXPECT_EQ(screenText(), shown + "\n\n");
    EXPECT_EQ(t.terminal.getText({0, 0}, {20, 3}), shown);
    selection->selectAll();
    EXPECT_EQ(selection->getSelectedText(), shown);
    selection->startSelection(0, 0);
    selection->dragExtend(Position{19, 1});
    EXPECT_EQ(selection->getSelectedText(), "one\ntwo" + gap + "split");
    for (const std::string& hidden :
         {std::string("GHOST"), std::string("tail"), han, std::string("zz")}) {
        SCOPED_TRACE(hidden);
        EXPECT_EQ(found(hidden), "none");
    }
    EXPECT_EQ(found("split"), "15,1");
    selection->selectWordOrExpression({4, 2}, t.terminal.buffer());
    EXPECT_EQ(selection->end(), (Position{19, 2})) << "the word ends where the screen does";

    // Widened again, with nothing redrawn: what shows again is read again.
    t.terminal.resize(30, 4);
    search.invalidate();
    EXPECT_EQ(screenText(), "one" + std::string(19, ' ') + "GHOST\ntwo" + gap + "splittail\n" + xs +
                                han + "zz\n\n");
    EXPECT_EQ(found("GHOST"), "22,0");
    EXPECT_EQ(found(han), "19,2");
}

TEST(TerminalResize, EndsSynchronizedOutputUnlessTheSizeStays) {
    TerminalFixture t({.cols = 20, .rows = 6});
    t.feed("\x1b[?2026h");
    t.takeCalls();
    t.terminal.resize(20, 6);
    EXPECT_TRUE(t.terminal.synchronizedOutputActive());
    t.terminal.resize(21, 6);
    EXPECT_FALSE(t.terminal.synchronizedOutputActive());
    EXPECT_THAT(t.takeCalls(), ElementsAre("synchronizedOutputChanged false"));
    EXPECT_EQ(t.terminal.getUpdateRange(), (Terminal::RowRange{0, 5}));
    t.executor.advance(2s);
    EXPECT_THAT(t.takeCalls(), IsEmpty());
}

// ---- Scrollback -----------------------------------------------------------------------------

TEST(TerminalScrollback, ClearingAndResizingTheHistory) {
    TerminalFixture t({.cols = 10, .rows = 2, .scrollback = 10});
    for (int i = 1; i <= 8; ++i) {
        t.feed(std::to_string(i) + "\r\n");
    }
    t.feed("9");
    ASSERT_EQ(t.scrollback().size(), 7u);
    t.terminal.changeScrollback(3);
    EXPECT_EQ(t.scrollback(), (Rows{"5", "6", "7"}));
    EXPECT_EQ(t.terminal.options().scrollback, 3);
    t.terminal.clearScrollback();
    EXPECT_EQ(t.scrollback(), Rows{});
    EXPECT_EQ(t.screen(), (Rows{"8", "9"}));
    t.terminal.changeScrollback(std::nullopt);
    EXPECT_EQ(t.terminal.options().scrollback, 0);
    EXPECT_FALSE(t.terminal.normalBuffer().hasScrollback());
}

} // namespace
