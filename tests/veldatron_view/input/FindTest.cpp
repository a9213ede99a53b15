// Find: next and previous with wrap round, the search options, scrolling to a match, the find
// bar and the find commands.

#include "SelectionService.h"
#include "TerminalFindBarView.h"
#include "ViewFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// 100 lines "line N", with "needle" on lines 10, 60 and 90 and "needles" on line 30.
std::string haystack() {
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += "line " + std::to_string(i);
        if (i == 10 || i == 60 || i == 90) {
            text += " needle";
        } else if (i == 30) {
            text += " needles";
        }
        text += "\r\n";
    }
    return text;
}

class Find : public ::testing::Test {
protected:
    Find() { f.feed(haystack()); }

    // The row of the selection's start, or -1 without a selection.
    int64_t selectedRow() {
        return f.view().selectionActive() ? f.view().selection().start().row : -1;
    }
    TerminalView& view() { return f.view(); }

    ViewFixture f;
};

TEST_F(Find, NextAndPreviousWrapRound) {
    const QString needle = QStringLiteral("needle");
    std::vector<int64_t> rows;
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(view().findNext(needle, {}, false));
        rows.push_back(selectedRow());
    }
    EXPECT_EQ(rows, (std::vector<int64_t>{10, 30, 60, 90, 10}));
    EXPECT_EQ(view().getSelection(), needle);
    EXPECT_TRUE(view().findPrevious(needle, {}, false));
    EXPECT_EQ(selectedRow(), 90) << "back round the top";
    EXPECT_EQ(view().searchMatchSummary(needle, {}, 100), (std::pair(4, 4)));

    EXPECT_FALSE(view().findNext(QStringLiteral("hay"), {}, false));
    EXPECT_FALSE(view().selectionActive()) << "no match ends the selection";
    view().clearSearch();
    EXPECT_EQ(view().searchMatchSummary(needle, {}, 100), (std::pair(0, 4)));
}

TEST_F(Find, OptionsNarrowTheMatches) {
    struct Case {
        const char* name;
        const char* term;
        SearchOptions options;
        std::vector<int64_t> rows;
    };
    const Case cases[] = {
        {"whole word skips needles", "needle", {.wholeWord = true}, {10, 60, 90, 10}},
        {"case sensitive", "NEEDLE", {.caseSensitive = true}, {-1}},
        {"not case sensitive", "NEEDLE", {}, {10, 30}},
        {"regular expression", "line [36]0 ", {.regex = true}, {30, 60, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view().clearSearch();
        std::vector<int64_t> rows;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            view().findNext(QString::fromUtf8(c.term), c.options, false);
            rows.push_back(selectedRow());
        }
        EXPECT_EQ(rows, c.rows);
    }
}

TEST_F(Find, AMatchIsScrolledIntoTheMiddleOfTheScreen) {
    const Buffer& buffer = f.terminal().buffer();
    view().scrollTo(0);
    view().findNext(QStringLiteral("line 50"), {}, true);
    EXPECT_EQ(buffer.yDisp(), 50 - 12);
    view().findNext(QStringLiteral("line 45"), {}, true);
    EXPECT_EQ(buffer.yDisp(), 50 - 12) << "already on screen";
    view().findPrevious(QStringLiteral("line 2"), {}, true);
    EXPECT_EQ(selectedRow(), 29);
    EXPECT_EQ(buffer.yDisp(), 29 - 12);
    view().findNext(QStringLiteral("line 0"), {}, true);
    EXPECT_EQ(buffer.yDisp(), 0) << "as near the middle as the top allows";
}

TEST(FindSelection, AMatchRunsOnOverTheRowEnd) {
    ViewFixture f;
    f.feed("\x1b[1;80Habc");
    EXPECT_TRUE(f.view().findNext(QStringLiteral("abc"), {}, false));
    EXPECT_EQ(f.view().selection().start(), (Position{79, 0}));
    EXPECT_EQ(f.view().selection().end(), (Position{2, 1}));
}

// A match whose last cell is in the last column copies as found, and shows as found: the
// selection it leaves took the line break before the next row ("ZZab\n"), and on the screen's
// last row it ran backwards and took the row's start instead. One that ends in the column before
// took the last column with it ("ZZab" for "ZZa").
TEST(FindSelection, AMatchEndingInTheLastColumnCopiesAsFound) {
    struct Case {
        const char* name;
        std::string text;
        const char* term;
        int64_t row;
        ColumnRange lastRowColumns;
    };
    const std::string ys(76, 'y');
    const Case cases[] = {
        {"a row followed by another line", ys + "ZZab\r\nnext", "ZZab", 0, {76, 80}},
        {"one cell", std::string(79, 'y') + "b\r\nnext", "b", 0, {79, 80}},
        {"a wrapped row", std::string(80, 'y') + ys + "ZZab\r\nnext", "ZZab", 1, {76, 80}},
        {"a row continued by a wrapped row", ys + "ZZabmore\r\nnext", "ZZab", 0, {76, 80}},
        {"the screen's last row", "\x1b[25;77HZZab", "ZZab", 24, {76, 80}},
        {"a match ending just before the last column", ys + "ZZab\r\nnext", "ZZa", 0, {76, 79}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewFixture f;
        f.feed(c.text);
        ASSERT_TRUE(f.view().findNext(QString::fromUtf8(c.term), {}, false));
        EXPECT_EQ(f.view().selection().start().row, c.row);
        EXPECT_EQ(f.view().getSelection(), QString::fromUtf8(c.term));
        EXPECT_EQ(f.view().selectedColumnsRange(int(c.row), 80), c.lastRowColumns);
        EXPECT_EQ(f.view().selectedColumnsRange(int(c.row) + 1, 80), std::nullopt);
    }
}

// The next match after one that ended in the last column is found from where it ended.
TEST(FindSelection, TheNextMatchFollowsOneEndingInTheLastColumn) {
    ViewFixture f;
    f.feed(std::string(76, 'y') + "ZZab\r\n" + std::string(76, 'y') + "ZZab\r\nZZab");
    std::vector<int64_t> rows;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(f.view().findNext(QStringLiteral("ZZab"), {}, false));
        rows.push_back(f.view().selection().start().row);
    }
    EXPECT_EQ(rows, (std::vector<int64_t>{0, 1, 2, 0}));
    ASSERT_TRUE(f.view().findPrevious(QStringLiteral("ZZab"), {}, false));
    EXPECT_EQ(f.view().selection().start().row, 2);
}

class FindBar : public ::testing::Test {
protected:
    FindBar() {
        auto* layout = new QVBoxLayout(&m_window);
        layout->addWidget(&f.view());
        m_window.resize(700, 500);
        m_window.show();
        QApplication::setActiveWindow(&m_window);
        f.view().setFocus();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&m_window));
        f.feed(haystack());
        TerminalView::findPasteboard().clear();
    }
    ~FindBar() override { f.view().setParent(nullptr); }

    TerminalView& view() { return f.view(); }
    QLineEdit* field() { return view().findBar()->searchField(); }

    QWidget m_window;
    ViewFixture f;
};

TEST_F(FindBar, TypingSearchesAtOnceAndEscapeGivesTheFocusBack) {
    view().findChild<QAction*>(QStringLiteral("findAction"))->trigger();
    ASSERT_NE(view().findBar(), nullptr);
    EXPECT_TRUE(view().findBar()->isVisible());
    EXPECT_TRUE(field()->hasFocus());

    QTest::keyClicks(field(), QStringLiteral("needle"));
    EXPECT_EQ(view().selection().start().row, 10);
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(view().selection().start().row, 30);
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view().selection().start().row, 10);
    view().findBar()->wholeWordButton()->setChecked(true);
    EXPECT_EQ(view().selection().start().row, 60) << "a new option searches again";
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(view().selection().start().row, 90);
    EXPECT_EQ(TerminalView::findPasteboard(), QStringLiteral("needle"));

    field()->selectAll();
    QTest::keyClick(field(), Qt::Key_Backspace);
    EXPECT_FALSE(view().selectionActive()) << "an empty field clears the search";

    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_FALSE(view().findBar()->isVisible());
    EXPECT_TRUE(view().hasFocus());
}

// A regular expression that runs out of time on a line is no "no match": the current match
// stays selected, and the bar says the search stopped.
TEST_F(FindBar, ASearchThatRanOutOfTimeKeepsTheMatch) {
    f.feed(std::string(40, 'a') + "\r\n");
    view().showFindBar(false);
    view().findBar()->regexButton()->setChecked(true);
    QTest::keyClicks(field(), QStringLiteral("needle"));
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(field(), Qt::Key_Return);
    }
    ASSERT_EQ(view().selection().start().row, 90);
    // Exponential on the line of "a"s, after the last needle.
    field()->setText(QStringLiteral("(a|aa)+b|needle"));
    QTest::keyClick(field(), Qt::Key_Return);
    ASSERT_EQ(view().selection().start().row, 90) << "the changed term matches where it was";
    const QAction* stoppedMark = view().findBar()->findChild<QAction*>(QStringLiteral("findStopped"));
    ASSERT_NE(stoppedMark, nullptr);
    EXPECT_FALSE(stoppedMark->isVisible());
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_TRUE(view().selectionActive());
    EXPECT_EQ(view().selection().start().row, 90);
    EXPECT_TRUE(stoppedMark->isVisible()) << "the bar says the search stopped";

    // A search that finishes takes the mark away.
    field()->setText(QStringLiteral("needle"));
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(stoppedMark->isVisible());
    EXPECT_EQ(view().selection().start().row, 90);
}

// A step that passes over a line the expression cannot get through, and finds nothing else, has
// not found nothing either: the current match stays, and the bar says lines were not searched.
TEST_F(FindBar, ASearchThatPassedOverALineSaysSo) {
    f.feed(std::string(40, 'a') + " x c\r\n");
    view().showFindBar(false);
    QTest::keyClicks(field(), QStringLiteral("needle"));
    view().findBar()->regexButton()->setChecked(true);
    ASSERT_EQ(view().selection().start().row, 30) << "the new option searched on";
    // Exponential on the line of "a"s, the only line with a "c".
    field()->setText(QStringLiteral("(a|a)*c"));
    const QAction* mark = view().findBar()->findChild<QAction*>(QStringLiteral("findStopped"));
    ASSERT_NE(mark, nullptr);
    // Steps stop in the line (each a second) until one passes it over.
    bool passedOver = false;
    for (int step = 0; step < 4 && !passedOver; ++step) {
        QTest::keyClick(field(), Qt::Key_Return);
        EXPECT_TRUE(mark->isVisible());
        EXPECT_TRUE(view().selectionActive()) << "no step answered no match";
        passedOver = !mark->toolTip().startsWith(QStringLiteral("The search stopped"));
    }
    ASSERT_TRUE(passedOver);
    EXPECT_TRUE(mark->toolTip().startsWith(QStringLiteral("1 line was not searched")))
        << mark->toolTip().toStdString();
    EXPECT_EQ(view().selection().start().row, 30);

    // A search that looks everywhere takes the mark away.
    field()->setText(QStringLiteral("needle"));
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(mark->isVisible());
}

TEST_F(FindBar, FindNextWithTheBarHiddenSearchesTheFindString) {
    view().performFindPanelAction(2);
    EXPECT_FALSE(view().selectionActive()) << "nothing to search for yet";

    view().showFindBar(false);
    view().findBar()->wholeWordButton()->setChecked(true);
    view().performFindPanelAction(11);
    EXPECT_FALSE(view().findBar()->isVisible());
    TerminalView::findPasteboard() = QStringLiteral("needle");
    view().performFindPanelAction(2);
    EXPECT_EQ(view().selection().start().row, 10);
    view().performFindPanelAction(2);
    EXPECT_EQ(view().selection().start().row, 60) << "with the hidden bar's toggles";

    // Use selection for find, with nothing selected: the bar shows the find string.
    view().selectNone();
    view().selection().setSelection({0, 5}, {0, 5});
    view().selectNone();
    view().performFindPanelAction(7);
    EXPECT_TRUE(view().findBar()->isVisible());
    EXPECT_EQ(field()->text(), QStringLiteral("needle"));
}

TEST_F(FindBar, CtrlShiftGAndCtrlShiftHFindTheNextAndPreviousMatchWithTheBarClosed) {
    TerminalView::findPasteboard() = QStringLiteral("needle");
    f.host.clearSent();
    QTest::keyClick(&view(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view().selection().start().row, 10);
    QTest::keyClick(&view(), Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view().selection().start().row, 30);
    QTest::keyClick(&view(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view().selection().start().row, 10);
    EXPECT_EQ(f.host.sent, "") << "the keys are the view's, not the program's";
    EXPECT_EQ(view().findBar(), nullptr) << "no bar was needed";
}

// The bar opens with the text of a live selection (or the last term), and opening it never
// moves the view: a selection that output ended named rows that now hold other text, and a
// search for it from the top jumped the view there.
TEST_F(FindBar, OpeningTakesOnlyALiveSelectionAndNeverMovesTheView) {
    const Buffer& buffer = f.terminal().buffer();
    const int bottom = buffer.yDisp();
    const int rows = f.terminal().rows();

    // A triple click on a row, then `clear` and more lines: output ended the selection.
    view().selection().select(bottom + 3);
    ASSERT_TRUE(view().selectionActive());
    std::string more = "\x1b[H\x1b[2J\x1b[3J";
    for (int i = 1; i <= 120; ++i) {
        more += std::to_string(i) + "\r\n";
    }
    f.feed(more);
    ASSERT_FALSE(view().selectionActive());
    const int afterClear = buffer.yDisp();
    ASSERT_GT(afterClear, 0);
    view().findChild<QAction*>(QStringLiteral("findAction"))->trigger();
    EXPECT_EQ(field()->text(), QString()) << "nothing is selected";
    EXPECT_EQ(buffer.yDisp(), afterClear);
    EXPECT_FALSE(view().selectionActive());
    view().performFindPanelAction(11);

    // A live selection fills the field and stays the current match; the next is found after it.
    f.feed(haystack());
    const int shown = buffer.yDisp();
    const int row = shown + rows - 11; // "line 90 needle", on screen
    ASSERT_EQ(row - (buffer.lines().count() - 101), 90);
    view().selection().setSelection({8, row}, {14, row});
    ASSERT_EQ(view().getSelection(), QStringLiteral("needle"));
    view().performFindPanelAction(1);
    EXPECT_EQ(field()->text(), QStringLiteral("needle"));
    EXPECT_EQ(view().selection().start().row, row);
    EXPECT_EQ(buffer.yDisp(), shown);
    QTest::keyClick(field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(view().selection().start().row, row - 30) << "the match before it";

    // Opened again on a match found before: it stays the current match.
    QTest::keyClick(field(), Qt::Key_Escape);
    const int scrolled = buffer.yDisp();
    view().performFindPanelAction(1);
    EXPECT_EQ(view().selection().start().row, row - 30);
    EXPECT_EQ(buffer.yDisp(), scrolled);

    // Without a live selection the field holds the last term, and nothing is searched yet.
    view().performFindPanelAction(11);
    view().scrollTo(shown);
    view().selectNone();
    view().performFindPanelAction(1);
    EXPECT_EQ(field()->text(), QStringLiteral("needle"));
    EXPECT_FALSE(view().selectionActive());
    EXPECT_EQ(buffer.yDisp(), shown);
}

// Opening the bar never ends the user's selection, nor moves it to a match elsewhere: a selection
// that the search cannot find where it stands stays selected, and Copy copies it.
TEST_F(FindBar, OpeningKeepsASelectionTheSearchCannotFindInPlace) {
    f.feed("call(x)\r\n"); // row 100
    struct Case {
        const char* name;
        Position start;
        Position end;
        SearchOptions options;
        QString text;
    };
    const Case cases[] = {
        {"two rows", {5, 10}, {4, 11}, {}, QStringLiteral("10 needle\nline")},
        {"a regular expression that does not compile", {4, 100}, {6, 100}, {.regex = true},
         QStringLiteral("(x")},
        {"part of a word under whole-word", {9, 10}, {13, 10}, {.wholeWord = true},
         QStringLiteral("eedl")},
        {"a whole word only elsewhere", {8, 30}, {14, 30}, {.wholeWord = true},
         QStringLiteral("needle")},
    };
    view().showFindBar(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view().performFindPanelAction(11);
        view().findBar()->regexButton()->setChecked(c.options.regex);
        view().findBar()->wholeWordButton()->setChecked(c.options.wholeWord);
        view().selection().setSelection(c.start, c.end);
        ASSERT_EQ(view().getSelection(), c.text);
        const int shown = f.terminal().buffer().yDisp();

        view().performFindPanelAction(1);
        EXPECT_EQ(field()->text(), c.text);
        EXPECT_TRUE(view().selectionActive());
        EXPECT_EQ(view().selection().start(), c.start);
        EXPECT_EQ(view().selection().end(), c.end);
        EXPECT_EQ(f.terminal().buffer().yDisp(), shown);
        QAction* copy = view().findChild<QAction*>(QStringLiteral("copyAction"));
        EXPECT_TRUE(view().validateUserInterfaceItem(*copy));
        QApplication::clipboard()->clear();
        copy->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), c.text);
    }
    // Return searches on from the selection kept.
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(view().selection().start(), (Position{8, 60}));
}

} // namespace
