// Selection gestures, their auto-scroll, prompt clicks, the clipboard and what ends a
// selection.

#include "PointerEvents.h"
#include "SelectionService.h"
#include "ViewFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

constexpr auto shift = Qt::ShiftModifier;

std::string lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    return text;
}

// Presses `count` times in quick succession at a cell (the clock does not move between them).
void clicks(TerminalView& view, const QPointF& point, int count,
            Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (int i = 0; i < count; ++i) {
        click(view, point, Qt::LeftButton, modifiers);
    }
}

class SelectionGestures : public ::testing::Test {
protected:
    SelectionGestures() { f.feed("hello world (a b) end\r\nsecond line"); }
    TerminalView& view() { return f.view(); }
    ViewFixture f;
};

TEST_F(SelectionGestures, DoubleAndTripleClicksSelectAWordAnExpressionAndARow) {
    clicks(view(), cell(view(), 7, 0), 2);
    EXPECT_EQ(view().getSelection(), QStringLiteral("world"));
    f.clock.advance(1s);
    clicks(view(), cell(view(), 12, 0), 2);
    EXPECT_EQ(view().getSelection(), QStringLiteral("(a b)")) << "from the bracket under it";
    f.clock.advance(1s);
    clicks(view(), cell(view(), 3, 1), 3);
    EXPECT_EQ(view().getSelection(), QStringLiteral("second line"));

    // Presses too far apart in time are separate clicks: a click ends the selection.
    f.clock.advance(1s);
    click(view(), cell(view(), 3, 1));
    f.clock.advance(1s);
    click(view(), cell(view(), 3, 1));
    EXPECT_FALSE(view().selectionActive());
}

TEST_F(SelectionGestures, ShiftClickExtendsOnlyAnActiveSelection) {
    click(view(), cell(view(), 8, 0), Qt::LeftButton, shift);
    EXPECT_FALSE(view().selectionActive()) << "nothing to extend";

    clicks(view(), cell(view(), 1, 0), 2);
    f.clock.advance(1s);
    click(view(), cell(view(), 8, 0), Qt::LeftButton, shift);
    EXPECT_EQ(view().getSelection(), QStringLiteral("hello world")) << "by words";
    f.clock.advance(1s);
    click(view(), cell(view(), 8, 0));
    EXPECT_FALSE(view().selectionActive());
}

TEST_F(SelectionGestures, ADragSelectsFromThePressToThePointer) {
    press(view(), cell(view(), 0, 0));
    // The first motion event arrives cells away from the press: the selection still starts at
    // the press.
    drag(view(), cell(view(), 5, 0));
    release(view(), cell(view(), 5, 0));
    EXPECT_EQ(view().getSelection(), QStringLiteral("hello"));

    f.clock.advance(1s);
    press(view(), cell(view(), 6, 0));
    drag(view(), cell(view(), 7, 0));
    drag(view(), cell(view(), 6, 1));
    release(view(), cell(view(), 6, 1));
    EXPECT_EQ(view().getSelection(), QStringLiteral("world (a b) end\nsecond"));
    EXPECT_EQ(view().autoScrollDelta(), 0);
}

TEST(SelectionAutoScroll, DraggingBeyondTheTopScrollsFasterTheFurtherOut) {
    ViewFixture f;
    f.feed(lines(100));
    f.view().scrollTo(50);
    const Buffer& buffer = f.terminal().buffer();
    const double h = f.view().cellDimension().height();
    press(f.view(), cell(f.view(), 2, 5));
    drag(f.view(), QPointF(10, h * 0.5));
    EXPECT_EQ(f.view().autoScrollDelta(), -1) << "on the top row";
    f.clock.advance(50ms);
    EXPECT_EQ(buffer.yDisp(), 49);
    f.clock.advance(50ms);
    EXPECT_EQ(buffer.yDisp(), 48);
    EXPECT_EQ(f.view().selection().end().row, 48) << "the selection follows the scroll";

    drag(f.view(), QPointF(10, -h * 6.5));
    EXPECT_EQ(f.view().autoScrollDelta(), -10);
    f.clock.advance(50ms);
    EXPECT_EQ(buffer.yDisp(), 38);
    drag(f.view(), QPointF(10, -h * 12));
    EXPECT_EQ(f.view().autoScrollDelta(), -25) << "the screen's rows, at least 20";
    f.clock.advance(50ms);
    EXPECT_EQ(buffer.yDisp(), 13);

    release(f.view(), QPointF(10, -h * 12));
    f.clock.advance(200ms);
    EXPECT_EQ(buffer.yDisp(), 13) << "the release stops it";
    EXPECT_TRUE(f.view().selectionActive());
}

TEST(SelectionAutoScroll, BelowTheNewestLinesNothingScrolls) {
    ViewFixture f;
    f.feed(lines(100));
    const int bottom = f.terminal().buffer().yDisp();
    const double h = f.view().cellDimension().height();
    press(f.view(), cell(f.view(), 2, 5));
    drag(f.view(), QPointF(10, h * 40));
    EXPECT_EQ(f.view().autoScrollDelta(), 0);
    f.clock.advance(200ms);
    EXPECT_EQ(f.terminal().buffer().yDisp(), bottom);

    // Scrolled back, below the view scrolls down.
    f.view().scrollTo(10);
    drag(f.view(), QPointF(10, h * 27.5));
    EXPECT_EQ(f.view().autoScrollDelta(), 3);
    f.clock.advance(50ms);
    EXPECT_EQ(f.terminal().buffer().yDisp(), 13);
    release(f.view(), QPointF(10, h * 27.5));
}

TEST(PromptClick, ASingleClickMovesTheShellsCursorOnceNoDoubleClickCame) {
    const std::string prompt = "\x1b]133;A;cl=line\x07$ \x1b]133;B\x07";
    ViewFixture f;
    f.terminal().setSemanticPromptClickBehavior(SemanticPromptClickBehavior::enabled);
    f.feed(prompt + "echo hello\x1b[6G");
    f.host.clearSent();
    click(f.view(), cell(f.view(), 9, 0));
    EXPECT_EQ(f.host.sent, "") << "waits for a second click";
    f.clock.advance(f.view().semanticClickCoalescingDelay());
    EXPECT_EQ(f.host.sent, "\x1b[C\x1b[C\x1b[C\x1b[C");

    f.clock.advance(1s);
    f.host.clearSent();
    clicks(f.view(), cell(f.view(), 3, 0), 2);
    f.clock.advance(1s);
    EXPECT_EQ(f.host.sent, "") << "a double click selects";
    EXPECT_EQ(f.view().getSelection(), QStringLiteral("echo"));

    f.view().selectNone();
    press(f.view(), cell(f.view(), 3, 0));
    drag(f.view(), cell(f.view(), 7, 0));
    release(f.view(), cell(f.view(), 7, 0));
    f.clock.advance(1s);
    EXPECT_EQ(f.host.sent, "") << "nor does a drag";
}

TEST(Clipboard, CopyPutsTheSelectedTextOnTheClipboard) {
    ViewFixture f;
    f.feed("alpha beta");
    clicks(f.view(), cell(f.view(), 7, 0), 2);
    f.view().findChild<QAction*>(QStringLiteral("copyAction"))->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta"));

    // Without an active selection, the last selection's text.
    f.view().selectNone();
    QApplication::clipboard()->clear();
    f.view().copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("beta"));

    f.view().findChild<QAction*>(QStringLiteral("selectAllAction"))->trigger();
    EXPECT_EQ(f.view().getSelection()->left(10), QStringLiteral("alpha beta"));

    // Once its rows are erased, the text it highlighted, not the text that now stands there.
    const QString all = *f.view().getSelection();
    f.view().selectNone();
    f.feed("\x1b[2J\x1b[Hgamma delta");
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    f.view().copy();
    EXPECT_EQ(QApplication::clipboard()->text(), all);
}

// Output ends the selection and goes on: it writes over the selected rows (watch, top), or drops
// them from the full scrollback so that newer lines stand at the selection's rows. A copy holds
// the text as it was highlighted, as the primary selection does. So does a copy after a resize,
// which rewraps the rows.
TEST(Clipboard, ACopyAfterOutputHoldsTheTextAsItWasHighlighted) {
    TerminalOptions options = TerminalView::defaultStartupOptions();
    options.cols = 20;
    options.rows = 5;
    options.scrollback = 10;
    ViewFixture f(options);
    for (int i = 0; i <= 12; ++i) {
        f.feed("before-" + std::to_string(i) + "\r\n");
    }
    // The screen shows before-9 to before-12 above the cursor's row: select the middle three.
    clicks(f.view(), cell(f.view(), 2, 1), 3);
    click(f.view(), cell(f.view(), 2, 3), Qt::LeftButton, shift);
    const QString selected = f.view().getSelection().value_or(QString());
    ASSERT_TRUE(selected.startsWith(QStringLiteral("before-10\nbefore-11\nbefore-12")))
        << selected.toStdString();
    const auto copied = [&] {
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        f.view().copy();
        return QApplication::clipboard()->text();
    };

    f.feed("\x1b[2;1Hrewrite-10\x1b[3;1Hrewrite-11\x1b[4;1Hrewrite-12\x1b[5;1H");
    ASSERT_FALSE(f.view().selectionActive());
    EXPECT_EQ(copied(), selected) << "rows written over";

    for (int i = 0; i < 100; ++i) {
        f.feed("stream-" + std::to_string(i) + "\r\n");
    }
    ASSERT_TRUE(f.terminal().buffer().lines().isFull());
    EXPECT_EQ(copied(), selected) << "rows dropped from the full scrollback";

    f.view().selectAll();
    const QString all = f.view().getSelection().value_or(QString());
    ASSERT_TRUE(all.contains(QStringLiteral("stream-99"))) << all.toStdString();
    ASSERT_TRUE(f.view().processSizeChange(QSizeF(300, 200)));
    EXPECT_EQ(copied(), all) << "a resize";
}

// What `clear` and `reset` send forgets the last selection's text: a password copied from the
// screen is not copied again once the screen and its history were cleared. Erasing the screen
// alone keeps it, as any output written over the selection does.
TEST(Clipboard, ClearAndResetForgetTheLastSelection) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* copied;
    };
    const Case cases[] = {
        {"a full reset", "\033c", "kept"},
        {"erasing the scrollback", "\033[3J", "kept"},
        {"clear", "\033[H\033[2J\033[3J", "kept"},
        {"reset", "\033c\033]104\007\033[!p\033[?3;4l\033[4l\033>\033[?69l\r", "kept"},
        {"erasing the screen alone", "\033[H\033[2J", "hunter2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewFixture f;
        f.feed("password: hunter2\r\n$ ");
        clicks(f.view(), cell(f.view(), 12, 0), 2);
        ASSERT_EQ(f.view().getSelection(), QStringLiteral("hunter2"));
        // The command's echo ends the selection.
        f.feed("clear\r\n");
        ASSERT_FALSE(f.view().selectionActive());
        f.feed(c.bytes);
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        f.view().copy();
        EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf8(c.copied));
    }
}

TEST(Clipboard, PasteSendsTheClipboardFilteredForBracketedPaste) {
    ViewFixture f;
    QApplication::clipboard()->setText(QStringLiteral("ls\x1b[201~\r"));
    f.host.clearSent();
    f.view().paste();
    EXPECT_EQ(f.host.sent, "ls\x1b[201~\r") << "as is when the program did not ask";
    f.feed("\x1b[?2004h");
    f.host.clearSent();
    f.view().paste();
    EXPECT_EQ(f.host.sent, "\x1b[200~ls\r\x1b[201~");
    QApplication::clipboard()->clear();
    f.host.clearSent();
    f.view().paste();
    EXPECT_EQ(f.host.sent, "\x1b[200~\x1b[201~");
}

TEST(SelectionEnds, ByAKeyOutputALineFeedAndAResize) {
    ViewFixture f;
    f.feed("some text");
    const auto select = [&] {
        f.view().selectAll();
        ASSERT_TRUE(f.view().selectionActive());
    };
    select();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&f.view(), &key);
    EXPECT_FALSE(f.view().selectionActive()) << "a key";
    select();
    f.feed("x");
    EXPECT_FALSE(f.view().selectionActive()) << "output";

    // While the host keeps the mouse, the selection outlives output.
    f.view().setAllowMouseReporting(false);
    select();
    f.feed("y\r\n");
    EXPECT_TRUE(f.view().selectionActive());
    f.view().setAllowMouseReporting(true);
    f.view().processSizeChange(QSizeF(300, 200));
    EXPECT_FALSE(f.view().selectionActive()) << "a new size";
}

TEST(SelectionDrawing, SelectedColumnsOfEachRow) {
    ViewFixture f;
    f.feed("abc\r\ndef\r\nghi\r\njkl");
    struct Case {
        const char* name;
        Position start;
        Position end;
        int row;
        std::optional<ColumnRange> columns;
    };
    const Case cases[] = {
        {"forwards on one row", {5, 0}, {2, 0}, 0, ColumnRange{2, 5}},
        {"backwards on one row", {2, 0}, {5, 0}, 0, ColumnRange{2, 5}},
        {"up to the last column includes it", {2, 0}, {80, 0}, 0, ColumnRange{2, 80}},
        {"up to the column before the last leaves it out", {2, 0}, {79, 0}, 0, ColumnRange{2, 79}},
        {"from the last column leftwards includes it", {79, 0}, {2, 0}, 0, ColumnRange{2, 80}},
        {"the first row of three", {3, 1}, {4, 3}, 1, ColumnRange{3, 80}},
        {"a row between", {3, 1}, {4, 3}, 2, ColumnRange{0, 80}},
        {"the last row", {3, 1}, {4, 3}, 3, ColumnRange{0, 4}},
        {"made upwards", {4, 3}, {3, 1}, 1, ColumnRange{3, 80}},
        {"a row outside", {3, 1}, {4, 3}, 0, std::nullopt},
        {"empty", {3, 1}, {3, 1}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.view().selection().setSelection(c.start, c.end);
        EXPECT_EQ(f.view().selectedColumnsRange(c.row, 80), c.columns);
    }

    // Selected cells are drawn in the selection's colours, in runs of their own.
    f.view().selection().setSelection({1, 0}, {2, 0});
    const ViewLineInfo info =
        f.view().buildAttributedString(0, f.terminal().buffer().lines()[0], 80);
    ASSERT_FALSE(info.segments.empty());
    const auto& runs = info.segments[0].attributedString.runs();
    ASSERT_GE(runs.size(), 3u);
    EXPECT_FALSE(runs[0].attributes->selectionBackground);
    EXPECT_EQ(runs[1].attributes->selectionBackground, f.view().selectedTextBackgroundColor());
    EXPECT_EQ(runs[1].attributes->foreground, f.view().selectedTextForegroundColor());
    EXPECT_FALSE(runs[2].attributes->selectionBackground);
}

// A drag over wide characters copies what it shows selected: either half of a wide character
// selects all of it, whichever way the drag goes and at the row's edge too.
TEST(SelectionDrawing, ADragOverWideCharactersCopiesWhatItHighlights) {
    ViewFixture f;
    // 中文字母 from column 0; 中 in the last two columns of the next row.
    f.feed("中文字母\r\n\x1b[79G中\r\nxyz");
    // The text of the cells drawn as selected, a line for each row that has any.
    const auto highlighted = [&] {
        QStringList rows;
        Buffer& buffer = f.terminal().buffer();
        for (int row = 0; row < 3; ++row) {
            const ViewLineInfo info = f.view().buildAttributedString(row, buffer.lines()[row], 80);
            QString text;
            for (const ViewLineSegment& segment : info.segments) {
                for (const AttributedText::Run& run : segment.attributedString.runs()) {
                    if (run.attributes->selectionBackground) {
                        text += segment.attributedString.string().mid(run.start, run.length);
                    }
                }
            }
            if (!text.isEmpty()) {
                rows.append(text);
            }
        }
        return rows.join(QLatin1Char('\n')).toStdString();
    };
    struct Case {
        const char* name;
        Position from;
        Position to;
        std::string text;
    };
    const Case cases[] = {
        {"from a right half rightwards", {1, 0}, {5, 0}, "中文字"},
        {"from a right half leftwards", {5, 0}, {1, 0}, "中文字"},
        {"from a right half onto the next character", {1, 0}, {2, 0}, "中"},
        {"from a left half onto its right half", {0, 0}, {1, 0}, "中"},
        {"from the last column's right half down", {79, 1}, {2, 2}, "中\nxy"},
        {"up to the last column's right half", {2, 2}, {79, 1}, "中\nxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.clock.advance(1s);
        press(f.view(), cell(f.view(), double(c.from.col), double(c.from.row)));
        drag(f.view(), cell(f.view(), double(c.to.col), double(c.to.row)));
        release(f.view(), cell(f.view(), double(c.to.col), double(c.to.row)));
        EXPECT_EQ(highlighted(), c.text);
        EXPECT_EQ(f.view().getSelection().value_or(QString()).toStdString(), c.text);
    }
}

// A selection that ends exactly before the last column leaves that column out; one that ends on
// the last cell under the pointer, or takes whole rows, takes it. A double-clicked word ending
// before the last column took the "!" there with it.
TEST(SelectionDrawing, TheLastColumnIsTakenOnlyWhenItsCellIsChosen) {
    ViewFixture f;
    f.feed(std::string(75, ' ') + "word!" + std::string(74, ' ') + "(a b)!");
    struct Case {
        const char* name;
        std::function<void(TerminalView&)> gesture;
        int row;
        std::string text;
        ColumnRange columns;
    };
    const auto doubleClick = [](double col, double row) {
        return [=](TerminalView& view) { clicks(view, cell(view, col, row), 2); };
    };
    const auto dragged = [](double from, double to, double row) {
        return [=](TerminalView& view) {
            press(view, cell(view, from, row));
            drag(view, cell(view, to, row));
            release(view, cell(view, to, row));
        };
    };
    const Case cases[] = {
        {"a double-clicked word", doubleClick(76, 0), 0, "word", {75, 79}},
        {"a double-clicked expression", doubleClick(74, 1), 1, "(a b)", {74, 79}},
        {"a double-clicked expression, from its end", doubleClick(78, 1), 1, "(a b)", {74, 79}},
        {"a double-clicked word, dragged within it",
         [](TerminalView& view) {
             click(view, cell(view, 76, 0));
             press(view, cell(view, 76, 0));
             drag(view, cell(view, 77, 0));
             release(view, cell(view, 77, 0));
         },
         0,
         "word",
         {75, 79}},
        {"a drag onto the last cell", dragged(75, 79, 0), 0, "word!", {75, 80}},
        {"a drag from the last cell leftwards", dragged(79, 75, 0), 0, "word!", {75, 80}},
        {"a triple-clicked row",
         [](TerminalView& view) { clicks(view, cell(view, 3, 0), 3); },
         0,
         std::string(75, ' ') + "word!",
         {0, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.clock.advance(1s);
        c.gesture(f.view());
        EXPECT_EQ(f.view().getSelection().value_or(QString()).toStdString(), c.text);
        EXPECT_EQ(f.view().selectedColumnsRange(c.row, 80), c.columns);
    }
}

// A Shift+click or a drag that grows a double-clicked word or a found match keeps the end of the
// word it reaches exact, on whichever side of the anchor that end lands: "omega" ends before the
// last column and leaves the "!" there out, as a double click on it does. An end on the last cell
// under the pointer takes it.
TEST(SelectionDrawing, GrowingAWordOrAMatchKeepsAWordsEndExact) {
    using Step = std::function<void(ViewFixture&)>;
    const auto doubleClick = [](double col) -> Step {
        return [=](ViewFixture& f) {
            f.clock.advance(1s);
            clicks(f.view(), cell(f.view(), col, 0), 2);
        };
    };
    const auto shiftClick = [](double col) -> Step {
        return [=](ViewFixture& f) {
            f.clock.advance(1s);
            click(f.view(), cell(f.view(), col, 0), Qt::LeftButton, shift);
        };
    };
    const auto found = [](const char* term) -> Step {
        return [=](ViewFixture& f) {
            ASSERT_TRUE(f.view().findNext(QString::fromUtf8(term), {}, false));
        };
    };
    // A double click whose second press drags on.
    const auto doubleClickDrag = [](double from, double to) -> Step {
        return [=](ViewFixture& f) {
            f.clock.advance(1s);
            click(f.view(), cell(f.view(), from, 0));
            press(f.view(), cell(f.view(), from, 0));
            drag(f.view(), cell(f.view(), to, 0));
            release(f.view(), cell(f.view(), to, 0));
        };
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string text;
        ColumnRange columns;
    };
    const std::string both = "alpha" + std::string(69, ' ') + "omega";
    const Case cases[] = {
        {"a double-clicked word, Shift+clicked onto a word before the last column",
         {doubleClick(2), shiftClick(76)},
         both,
         {0, 79}},
        {"a double-clicked word before the last column, Shift+clicked leftwards",
         {doubleClick(76), shiftClick(2)},
         both,
         {0, 79}},
        {"the same, Shift+clicked again on the near side",
         {doubleClick(76), shiftClick(2), shiftClick(10)},
         std::string(69, ' ') + "omega",
         {5, 79}},
        {"a match before the last column, Shift+clicked leftwards",
         {found("omega"), shiftClick(0)},
         both,
         {0, 79}},
        {"a match in word mode, Shift+clicked onto a word before the last column",
         {doubleClick(76), found("alpha"), shiftClick(76)},
         both,
         {0, 79}},
        {"a double-clicked word, dragged onto a word before the last column",
         {doubleClickDrag(2, 76)},
         both,
         {0, 79}},
        {"a double-clicked word before the last column, dragged leftwards",
         {doubleClickDrag(76, 2)},
         both,
         {0, 79}},
        // The last cell chosen under the pointer.
        {"a double-clicked word, Shift+clicked onto the last cell",
         {doubleClick(2), shiftClick(79)},
         both + "!",
         {0, 80}},
        {"a match, Shift+clicked onto the last cell",
         {found("alpha"), shiftClick(79)},
         both + "!",
         {0, 80}},
        {"a double-clicked word, dragged onto the last cell",
         {doubleClickDrag(2, 79)},
         both + "!",
         {0, 80}},
        {"the last cell double-clicked (nothing selected), dragged leftwards",
         {doubleClickDrag(79, 2)},
         both + "!",
         {0, 80}},
        {"the last cell double-clicked (nothing selected), Shift+clicked leftwards",
         {doubleClick(79), shiftClick(2)},
         both + "!",
         {0, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewFixture f;
        f.feed(both + "!");
        for (const Step& step : c.steps) {
            step(f);
        }
        QApplication::clipboard()->clear();
        f.view().copy();
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), c.text);
        EXPECT_EQ(f.view().selectedColumnsRange(0, 80), c.columns);
    }
}

TEST(SelectionDrawing, InputMethodsSeeTheSelectionAsTheSelectedRange) {
    ViewFixture f;
    f.feed("a\r\nb");
    f.view().selection().setSelection({2, 1}, {5, 0});
    EXPECT_EQ(f.view().selectedRange(), (TextRange{5, 77}));
    f.view().selectNone();
    EXPECT_EQ(f.view().selectedRange(), (TextRange{80 + 1, 0})) << "the caret again";
}

TEST(SelectionDrawing, WithAGpuRendererOnlyTheVisibleRowsAreRebuilt) {
    ViewFixture f;
    f.feed(lines(40));
    f.view().metalView = true;
    f.view().scrollTo(5);
    (void)f.view().takeMetalDirtyRange();
    f.view().selection().setSelection({0, 10}, {3, 10});
    EXPECT_EQ(f.view().metalDirtyRange(), (std::pair(5, 29)));
}

} // namespace
