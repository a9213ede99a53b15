/*
 * Checks the selection service against a real terminal. Each test feeds bytes through the
 * terminal, drives the selection through its public operations, and checks what results: the
 * stored ends, the mode, the anchors and the pivot, the selected text, and how many
 * selectionChanged notifications the host received. The fixture pairs a TerminalFixture with a
 * service created over that terminal. It prints spans as the stored start and end, unordered, so
 * backwards selections stay visible. Positions are written {col, row}, with rows counted across
 * the buffer's whole ring, scrollback included, and table-driven tests build a fresh fixture per
 * case so no state carries between cases.
 */
#include "SelectionService.h"
#include "TerminalFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

using Mode = SelectionService::SelectionMode;

// A terminal with a selection service and a count of the host's selectionChanged calls.
struct SelectionFixture {
    // Members initialise in declaration order, so `t` is built before `selection` and create
    // receives a constructed terminal; swapping the two field declarations would break that.
    explicit SelectionFixture(const TerminalSpec& spec = {})
        : t(spec), selection(SelectionService::create(t.terminal)) {}

    // The selection is never told about these bytes directly; any movement or ending it shows
    // afterwards comes from the terminal reacting to them.
    void feed(std::string_view bytes) { t.feed(bytes); }
    // selectionChanged calls since the last call.
    int takeNotifications() {
        // Only entries equal to "selectionChanged" are counted, although every host call is
        // discarded on the next line.
        const int n = int(std::count(t.host.calls.begin(), t.host.calls.end(), "selectionChanged"));
        // Clearing here makes each call count from the previous one; tests call it once after
        // setup so the setup's own notifications are not charged to the operation under test.
        t.host.calls.clear();
        return n;
    }
    Buffer& buffer() { return t.terminal.buffer(); }
    // "start-end" as "col,row-col,row".
    std::string span() const {
        const auto text = [](const Position& p) {
            return std::to_string(p.col) + "," + std::to_string(p.row);
        };
        return text(selection->start()) + "-" + text(selection->end());
    }

    // Declared first so the terminal outlives nothing it depends on and exists before the service
    // is created over it.
    TerminalFixture t;
    // The shared_ptr from create is the fixture's only handle to the service.
    std::shared_ptr<SelectionService> selection;
};

} // namespace

// A new service is inactive, in character mode, and has a pivot at (0, 0), as the exact debug
// string also records.
TEST(SelectionService, StartsInactiveWithAPivot) {
    SelectionFixture f;
    EXPECT_FALSE(f.selection->active());
    EXPECT_EQ(f.selection->pivot(), (Position{0, 0}));
    EXPECT_EQ(f.selection->selectionMode(), Mode::character);
    // Compared as an exact string, so any change to the description's field order, names or
    // spacing fails here.
    EXPECT_EQ(f.selection->debugDescription(),
              "[Selection (active=false, start=col=0 row=0 end=col=0 row=0 hasSR=false "
              "pivot=col=0 row=0)]");
    // The selection is already inactive here, so no change is notified; only the pivot is
    // affected.
    f.selection->setActive(false);
    EXPECT_EQ(f.takeNotifications(), 0);
    EXPECT_FALSE(f.selection->pivot()) << "writing false drops the pivot even without a change";
}

// What each operation leaves of the state, from a word selection with a pivot and rows being
// selected.
TEST(SelectionService, StateAfterEachOperation) {
    // Each flag is the expected state after `op`. The two anchor flags and `pivot` check only
    // whether a value is present, not what it holds.
    struct Case {
        const char* name;
        std::function<void(SelectionService&, Buffer&)> op;
        bool active;
        Mode mode;
        bool wordAnchor;
        bool rowAnchor;
        bool selectingRows;
        bool pivot;
        int notifications;
    };
    // Read down the table: extending operations keep word mode and its anchor. select(row)
    // switches to row mode and swaps the word anchor for a row anchor. selectWordOrExpression
    // clears selectingRows. selectNone and both scroll invalidations reset to character mode and
    // drop anchors and pivot. setActive(false) drops only the pivot. startSelection(row, col)
    // notifies twice where every other operation notifies once. The scroll cases end the selection
    // because its row 0 leaves a region that starts at row 0, or lies inside a column region
    // spanning all ten columns.
    const Case cases[] = {
        {"startSelection()", [](auto& s, auto&) { s.startSelection(); }, true, Mode::character,
         false, false, false, true, 1},
        {"startSelection(row, col)", [](auto& s, auto&) { s.startSelection(1, 2); }, true,
         Mode::character, false, false, false, true, 2},
        {"setSoftStart",
         [](auto& s, auto&) {
             s.setSoftStart(Position{1, 1});
         },
         true, Mode::word, true, false, true, true, 1},
        {"setSelection",
         [](auto& s, auto&) {
             s.setSelection({0, 0}, {3, 1});
         },
         true, Mode::word, true, false, true, true, 1},
        {"selectAll", [](auto& s, auto&) { s.selectAll(); }, true, Mode::word, true, false, true,
         true, 1},
        {"shiftExtend",
         [](auto& s, auto&) {
             s.shiftExtend(Position{4, 1});
         },
         true, Mode::word, true, false, true, true, 1},
        {"dragExtend",
         [](auto& s, auto&) {
             s.dragExtend(Position{4, 1});
         },
         true, Mode::word, true, false, true, true, 1},
        {"pivotExtend",
         [](auto& s, auto&) {
             s.pivotExtend(Position{4, 1});
         },
         true, Mode::word, true, false, true, true, 1},
        {"select(row)", [](auto& s, auto&) { s.select(1); }, true, Mode::row, false, true, true,
         true, 1},
        {"selectWordOrExpression",
         [](auto& s, auto& b) {
             // Only this operation uses the buffer argument; the rest ignore it.
             s.selectWordOrExpression(Position{1, 1}, b);
         },
         true, Mode::word, true, false, false, true, 1},
        {"selectNone", [](auto& s, auto&) { s.selectNone(); }, false, Mode::character, false, false,
         false, false, 1},
        {"active = false", [](auto& s, auto&) { s.setActive(false); }, false, Mode::word, true,
         false, true, false, 1},
        {"cleared by a scroll", [](auto& s, auto&) { s.adjustForInPlaceScroll(0, 0, 1); }, false,
         Mode::character, false, false, false, false, 1},
        {"cleared by a column scroll",
         [](auto& s, auto&) { s.invalidateForColumnRestrictedScroll(0, 5, 0, 9); }, false,
         Mode::character, false, false, false, false, 1},
    };
    // SCOPED_TRACE names the case in any failure message, since every case reuses the same EXPECT
    // lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionFixture f({.cols = 10, .rows = 3});
        // The CRLF places "ghi jkl" on row 1, so a position such as (1, 1) lands in written text.
        f.feed("abc def\r\nghi jkl");
        // A double-click on (0, 0) selects "abc" in word mode, which gives every case a word
        // anchor to keep or lose.
        f.selection->selectWordOrExpression({0, 0}, f.buffer());
        f.selection->setSelectingRows(true);
        f.selection->setPivot(Position{2, 0});
        // Discards the notifications from the three setup calls, so `c.notifications` counts only
        // what `op` sends.
        f.takeNotifications();

        c.op(*f.selection, f.buffer());
        EXPECT_EQ(f.selection->active(), c.active);
        EXPECT_EQ(f.selection->selectionMode(), c.mode);
        EXPECT_EQ(f.selection->wordSelectionAnchor().has_value(), c.wordAnchor);
        EXPECT_EQ(f.selection->rowSelectionAnchor().has_value(), c.rowAnchor);
        EXPECT_EQ(f.selection->selectingRows(), c.selectingRows);
        EXPECT_EQ(f.selection->pivot().has_value(), c.pivot);
        EXPECT_EQ(f.takeNotifications(), c.notifications);
    }
}

// An inactive selection is not ended a second time: neither scroll invalidation notifies, even
// when the region covers the stored ends.
TEST(SelectionService, InactiveSelectionIsLeftAlone) {
    SelectionFixture f;
    f.selection->selectNone();
    f.selection->adjustForInPlaceScroll(0, 10, 1);
    f.selection->invalidateForColumnRestrictedScroll(0, 10, 0, 10);
    EXPECT_EQ(f.takeNotifications(), 0);
    // This contrasts with setActive(false) in StartsInactiveWithAPivot, which drops the pivot even
    // without a change.
    EXPECT_TRUE(f.selection->pivot()) << "selectNone on an inactive selection changes nothing";
}

// `col` is the clicked column on row 0. In `span`, an end column is one past the last selected
// cell, except for a selection that runs to the last column.
TEST(SelectionService, DoubleClick) {
    struct Case {
        const char* name;
        std::string row;
        int64_t col;
        std::string span;
        std::string text;
    };
    // The cases show the rules. Letters, digits, "-", "." and "_" join a word, but a click on "-"
    // starts none. A click on never-written cells selects their run out to column 40, the column
    // count, and copies nothing. A run of spaces stops where writing stopped. Brackets select to
    // their match from either side, skipping a closing bracket of another kind. An unmatched
    // bracket selects nothing.
    const Case cases[] = {
        {"a word with digits and -._", "x foo-bar.baz_9 qux", 4, "2,0-15,0", "foo-bar.baz_9"},
        {"the - itself starts nothing", "x foo-bar qux", 5, "5,0-5,0", ""},
        {"a run of never-written cells", "ab", 10, "2,0-40,0", ""},
        {"spaces, not the never-written cells beyond", "ab   cd  ", 3, "2,0-5,0", "   "},
        {"printed spaces stop where writing stopped", "ab  ", 2, "2,0-4,0", "  "},
        {"letters and numbers beyond ASCII",
         "\xc3\xbc"
         "ber42 x",
         1, "0,0-6,0",
         "\xc3\xbc"
         "ber42"},
        {"an opening bracket to its match", "f(a, g(b), c) + 1", 1, "1,0-13,0", "(a, g(b), c)"},
        {"a closing bracket back to its match", "f(a, g(b), c) + 1", 12, "1,0-13,0",
         "(a, g(b), c)"},
        {"a closing bracket it does not expect is passed over", "(]x) y", 0, "0,0-4,0", "(]x)"},
        {"an unmatched bracket selects nothing", "(abc", 0, "0,0-0,0", ""},
        {"a column past the row reads as never written", "ab", 400, "2,0-40,0", ""},
        {"a character that starts no run", "a + b", 2, "2,0-2,0", ""},
        // The empty right half of a wide character belongs to the character.
        {"a word of wide characters", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e abc", 0, "0,0-6,0",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"clicked on a wide character's right half", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e abc", 3,
         "0,0-6,0", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        // Ending just before the last column, whose character is not taken with it.
        {"a word before the last column", std::string(35, ' ') + "word!", 36, "35,0-39,0", "word"},
        {"an expression before the last column", std::string(34, ' ') + "(a b)!", 34, "34,0-39,0",
         "(a b)"},
        {"an expression before the last column, from its end", std::string(34, ' ') + "(a b)!", 38,
         "34,0-39,0", "(a b)"},
    };
    // A fresh 40-column fixture per case keeps earlier rows and selections from leaking in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionFixture f({.cols = 40, .rows = 3});
        f.feed(c.row);
        f.selection->selectWordOrExpression({c.col, 0}, f.buffer());
        EXPECT_EQ(f.span(), c.span);
        EXPECT_EQ(f.selection->getSelectedText(), c.text);
        // Every double-click, even one that selects nothing, leaves word mode with an anchor equal
        // to the ends, so a later drag extends by words from there.
        EXPECT_EQ(f.selection->selectionMode(), Mode::word);
        ASSERT_TRUE(f.selection->wordSelectionAnchor());
        EXPECT_EQ(f.selection->wordSelectionAnchor()->start, f.selection->start());
        EXPECT_EQ(f.selection->wordSelectionAnchor()->end, f.selection->end());
        // hasSelectionRange is expected true exactly when the ends differ; the empty cases such as
        // "5,0-5,0" give false.
        EXPECT_EQ(f.selection->hasSelectionRange(), f.selection->start() != f.selection->end());
    }
}

// Five rows fed into a three-row screen leave "(a" and "b" in the scrollback, with "c", "d)" and
// "e" on ring rows 2 to 4.
TEST(SelectionService, BracketSearchBounds) {
    // Forwards: no further than the bottom of the visible rows.
    SelectionFixture f({.cols = 10, .rows = 3, .scrollback = 20});
    f.feed("(a\r\nb\r\nc\r\nd)\r\ne");
    ASSERT_EQ(f.t.scrollback(), (Rows{"(a", "b"}));
    // With yDisp 0, rows 0 to 2 are visible, and the ")" on row 3 is out of reach of the forward
    // search.
    f.buffer().setYDisp(0);
    f.selection->selectWordOrExpression({0, 0}, f.buffer());
    EXPECT_EQ(f.span(), "0,0-0,0") << "the \")\" is below the visible rows";
    // With yDisp 1, rows 1 to 3 are visible, so the match on row 3 is found and the end lands just
    // after ")" at column 2.
    f.buffer().setYDisp(1);
    f.selection->selectWordOrExpression({0, 0}, f.buffer());
    EXPECT_EQ(f.span(), "0,0-2,3");
    EXPECT_EQ(f.selection->getSelectedText(), "(a\nb\nc\nd)");

    // Backwards: up into the scrollback.
    f.buffer().setYDisp(f.buffer().yBase());
    f.selection->selectWordOrExpression({1, 3}, f.buffer());
    EXPECT_EQ(f.span(), "0,0-2,3");
}

// In "alpha beta gamma delta" the words occupy columns 0-4, 6-9, 11-15 and 17-21, so the
// double-click at 12 selects gamma as 11-16.
TEST(SelectionService, DragAfterDoubleClickKeepsWords) {
    SelectionFixture f({.cols = 40, .rows = 3});
    f.feed("alpha beta gamma delta");
    f.selection->selectWordOrExpression({12, 0}, f.buffer());
    ASSERT_EQ(f.span(), "11,0-16,0");
    struct Step {
        int64_t col;
        std::string span;
    };
    // Each drag is measured from the double-clicked word, not from the previous step: the drag to
    // 16 returns to gamma alone after the drag to 2 had reached alpha.
    const Step steps[] = {
        {13, "11,0-16,0"}, // inside the double-clicked word
        {19, "11,0-22,0"}, // right: to the end of the word under the pointer
        {2, "0,0-16,0"},   // left: from its start, keeping the double-clicked end
        {16, "11,0-16,0"}, // at the word's end
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.col);
        f.selection->dragExtend(Position{step.col, 0});
        EXPECT_EQ(f.span(), step.span);
    }
}

// In row mode every span runs from column 0 to 9, the last column, whichever cell the pointer is
// on.
TEST(SelectionService, RowsSelectedByTripleClickAndDrag) {
    SelectionFixture f({.cols = 10, .rows = 8});
    // The row anchor stays on row 3, so dragging below it (to row 5) starts the span at row 3
    // again rather than keeping row 1.
    f.selection->select(3);
    EXPECT_EQ(f.span(), "0,3-9,3");
    f.selection->dragExtend(Position{4, 1});
    EXPECT_EQ(f.span(), "0,1-9,3");
    f.selection->dragExtend(Position{0, 5});
    EXPECT_EQ(f.span(), "0,3-9,5");
    // The shift-click to row 0 extends from the row-3 anchor and keeps it as the far end.
    f.selection->shiftExtend(Position{7, 0});
    EXPECT_EQ(f.span(), "0,0-9,3");
    f.selection->pivotExtend(Position{7, 6});
    EXPECT_EQ(f.span(), "0,0-9,6") << "from the pivot's row (0)";
}

// Each case sets the ends directly, after startSelection has activated the selection, and then
// shift-clicks once.
TEST(SelectionService, ShiftClick) {
    struct Case {
        const char* name;
        Position start;
        Position end;
        Position click;
        std::string span;
    };
    // Traced for the first case: the ends are 5 and 10 and the click is at 2, beyond the start;
    // the old end 10 becomes the start, giving "10,0-2,0". A click at 7, between the ends, moves
    // only the end.
    const Case cases[] = {
        {"beyond the anchor: the old end becomes the anchor", {5, 0}, {10, 0}, {2, 0}, "10,0-2,0"},
        {"on the near side: only the end moves", {5, 0}, {10, 0}, {7, 0}, "5,0-7,0"},
        {"backwards, beyond the anchor", {10, 0}, {5, 0}, {12, 0}, "5,0-12,0"},
        {"backwards, on the near side", {10, 0}, {5, 0}, {3, 0}, "10,0-3,0"},
        {"from an empty selection", {5, 0}, {5, 0}, {2, 1}, "5,0-2,1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionFixture f({.cols = 20, .rows = 3});
        f.selection->startSelection();
        f.selection->setStart(c.start);
        f.selection->setEnd(c.end);
        f.selection->shiftExtend(c.click);
        EXPECT_EQ(f.span(), c.span);
    }

    // In word mode the click extends to the word's boundary on its side.
    SelectionFixture f({.cols = 40, .rows = 3});
    f.feed("one two three four");
    f.selection->selectWordOrExpression({5, 0}, f.buffer());
    f.selection->shiftExtend(Position{10, 0});
    EXPECT_EQ(f.span(), "4,0-13,0");
    // The click at 1 lies before the start at 4, so the end at 13 becomes the start and the new
    // end is the start of "one", giving "13,0-0,0".
    f.selection->shiftExtend(Position{1, 0});
    EXPECT_EQ(f.span(), "13,0-0,0");
}

// pivotExtend spans from the pivot to the given position and orders the two, unlike shiftExtend,
// which keeps a backwards span.
TEST(SelectionService, PivotExtension) {
    SelectionFixture f({.cols = 40, .rows = 3});
    f.feed("one two three four");
    f.selection->pivotExtend(Position{5, 0});
    EXPECT_EQ(f.span(), "0,0-5,0") << "the initial pivot is (0, 0)";

    f.selection->setPivot(Position{8, 0});
    f.selection->pivotExtend(Position{2, 0});
    EXPECT_EQ(f.span(), "2,0-8,0") << "start never after end";
    // In word mode, the side away from the pivot snaps to a word boundary. Toward 15 it snaps to
    // 18, the end of "four"; toward 5 it snaps to 4, the start of "two".
    f.selection->setSelectionMode(Mode::word);
    f.selection->pivotExtend(Position{15, 0});
    EXPECT_EQ(f.span(), "8,0-18,0");
    f.selection->pivotExtend(Position{5, 0});
    EXPECT_EQ(f.span(), "4,0-8,0");

    f.takeNotifications();
    // Without a pivot, pivotExtend leaves the span as it was and sends no notification.
    f.selection->setPivot(std::nullopt);
    f.selection->pivotExtend(Position{1, 0});
    EXPECT_EQ(f.span(), "4,0-8,0");
    EXPECT_EQ(f.takeNotifications(), 0);
}

// In word mode the pivot extension ends at the end of the word it reaches, exactly: a word that
// ends before the last column leaves the "!" there out. An end on the last cell itself takes it.
TEST(SelectionService, PivotExtensionKeepsAWordsEndExact) {
    // `both` fills columns 0 to 38, and the fed "!" sits in the last column, 39.
    struct Case {
        const char* name;
        Mode mode;
        Position pivot;
        Position to;
        std::string text;
    };
    const std::string both = "alpha" + std::string(29, ' ') + "omega";
    // Only an end taken to column 39 itself copies the "!". That happens when the target is 39, or
    // when the pivot there is the later end. A word end that is exclusive at 39, reached from 36,
    // leaves the "!" out.
    const Case cases[] = {
        {"onto a word before the last column", Mode::word, {0, 0}, {36, 0}, both},
        {"onto the last cell", Mode::word, {0, 0}, {39, 0}, both + "!"},
        {"onto the last cell, by characters", Mode::character, {0, 0}, {39, 0}, both + "!"},
        {"from a pivot on the last cell leftwards", Mode::word, {39, 0}, {2, 0}, both + "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionFixture f({.cols = 40, .rows = 3});
        f.feed(both + "!");
        f.selection->setSelectionMode(c.mode);
        f.selection->setPivot(c.pivot);
        f.selection->pivotExtend(c.to);
        EXPECT_EQ(f.selection->getSelectedText(), c.text);
        // laterEndTakesLastColumn is expected true exactly when the copied text includes the last
        // column's "!".
        EXPECT_EQ(f.selection->laterEndTakesLastColumn(), c.text.ends_with('!'));
    }
}

// The sequence after "first" moves the cursor to row 30, column 1, so "last" lands on the screen's
// bottom row.
TEST(SelectionService, SelectAllReachesTheRingsCapacity) {
    SelectionFixture f({.cols = 10, .rows = 30, .scrollback = 1000});
    f.feed("first\x1b[30;1Hlast");
    f.selection->selectAll();
    // The span reaches row 1029, the last of the ring's 30 + 1000 rows, although only 30 rows hold
    // anything.
    EXPECT_EQ(f.span(), "0,0-9,1029");
    EXPECT_TRUE(f.selection->hasSelectionRange());
    // Rows between "first" and "last" give only their newlines, and the never-written rows after
    // "last" add nothing.
    EXPECT_EQ(f.selection->getSelectedText(), "first" + std::string(29, '\n') + "last");
}

// Select-all ends on the last column of the ring's last row, and takes that column: a screen
// without scrollback, written to its last cell, copies whole.
TEST(SelectionService, SelectAllTakesTheLastCell) {
    SelectionFixture f({.cols = 10, .rows = 3, .scrollback = 0});
    // With no scrollback the ring is the three screen rows, and the last row is written to its
    // final cell.
    f.feed("abc\r\ndef\r\n0123456789");
    f.selection->selectAll();
    EXPECT_EQ(f.span(), "0,0-9,2");
    EXPECT_EQ(f.selection->getSelectedText(), "abc\ndef\n0123456789");
}

// A column above the last (500 with 80 columns) becomes 79, and a row above the last (5000 with 5
// rows) becomes 4. Negative values are kept as given.
TEST(SelectionService, SetSelectionClampsFromAbove) {
    SelectionFixture f({.cols = 80, .rows = 5});
    f.selection->setSelection({500, 2}, {3, -3});
    EXPECT_EQ(f.span(), "79,2-3,-3");
    f.selection->setSelection({0, 5000}, {-4, 1});
    EXPECT_EQ(f.span(), "0,4--4,1");
}

TEST(SelectionService, SelectedText) {
    SelectionFixture f({.cols = 10, .rows = 4});
    // With 10 columns, the 20 characters wrap across rows 0 and 1, and "xyz" starts row 2.
    f.feed("0123456789abcdefghij\r\nxyz");
    f.selection->setSelection({3, 0}, {2, 2});
    // The wrapped rows 0 and 1 join without a newline; row 2 adds one, and the end at column 2
    // stops before "z".
    EXPECT_EQ(f.selection->getSelectedText(), "3456789abcdefghij\nxy");
    f.selection->setSelection({2, 2}, {3, 0});
    EXPECT_EQ(f.selection->getSelectedText(), "3456789abcdefghij\nxy") << "backwards";

    // A row selected whole (an end on the last column) copies its last character, as the view
    // shows it selected.
    f.selection->select(0);
    EXPECT_EQ(f.selection->getSelectedText(), "0123456789");
    // The backwards case has its later end on the last column of row 1, so "j" is copied too.
    f.selection->setSelection({9, 1}, {4, 0});
    EXPECT_EQ(f.selection->getSelectedText(), "456789abcdefghij");
    f.selection->setSelection({8, 0}, {8, 0});
    EXPECT_EQ(f.selection->getSelectedText(), "");

    // The stored ends are read whether or not the selection is active; rows past the buffer
    // give nothing.
    f.selection->setActive(false);
    EXPECT_EQ(f.selection->getSelectedText(), "");
    // The buffer has only rows 0 to 3, so ends on rows 4 to 9, or from row -2, find no text.
    f.selection->setStart({0, 4});
    f.selection->setEnd({5, 9});
    EXPECT_EQ(f.selection->getSelectedText(), "");
    f.selection->setStart({0, -2});
    EXPECT_EQ(f.selection->getSelectedText(), "");
}

// Either half of a wide character selects all of it, as the view highlights it: the text holds
// the character whole, never a half-character's nothing.
TEST(SelectionService, SelectedTextHoldsWideCharactersWhole) {
    const std::string zhong = "\xe4\xb8\xad"; // 中
    const std::string wen = "\xe6\x96\x87";   // 文
    const std::string zi = "\xe5\xad\x97";    // 字
    // Each case runs on the same fixture; setSelection replaces both ends, so one case's ends do
    // not carry into the next.
    struct Case {
        const char* name;
        Position start;
        Position end;
        std::string text;
    };
    // Row 0: 中文字母 in columns 0 to 7; row 1: "abcdefgh" then 中 in the last two columns;
    // row 2: "xyzuvwa", 中 and "!".
    const Case cases[] = {
        {"from a right half forwards", {1, 0}, {5, 0}, zhong + wen + zi},
        {"from a right half backwards", {5, 0}, {1, 0}, zhong + wen + zi},
        {"within one right half", {1, 0}, {2, 0}, zhong},
        {"within one right half, backwards", {2, 0}, {1, 0}, zhong},
        {"ending on a right half", {0, 0}, {3, 0}, zhong + wen},
        {"ending on a right half, backwards", {3, 0}, {0, 0}, zhong + wen},
        {"ending before a left half leaves that character out", {1, 0}, {4, 0}, zhong + wen},
        {"from a right half on the last column", {9, 1}, {2, 2}, zhong + "\nxy"},
        {"from a right half on the last column, backwards", {2, 2}, {9, 1}, zhong + "\nxy"},
        {"to a right half on the last column", {7, 1}, {9, 1}, "h" + zhong},
        {"to the right half before the last column, which stays out", {5, 2}, {8, 2}, "wa" + zhong},
        {"an empty selection on a right half", {1, 0}, {1, 0}, ""},
    };
    SelectionFixture f({.cols = 10, .rows = 4});
    // The three-column "xyzuvwa" leaves columns 7-8 for the wide character on row 2 and puts "!"
    // in column 9. On row 1, "abcdefgh" fills 0-7 and the wide character takes the last two
    // columns.
    f.feed(zhong + wen + zi + "\xe6\xaf\x8d\r\nabcdefgh" + zhong + "\r\nxyzuvwa" + zhong + "!");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.selection->setSelection(c.start, c.end);
        EXPECT_EQ(f.selection->getSelectedText(), c.text);
    }
}

// Text printed through the terminal comes back unchanged through select-all, row by row.
TEST(SelectionService, SelectAllReadsBackWhatWasPrinted) {
    // One row per kind of text: wide characters, combining marks, joined emoji sequences, flag
    // pairs, tabs, a row longer than the 40 columns, and an empty row.
    const std::vector<std::string> printed = {
        "ASCII and punctuation ~!@#$%^&*()",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87 CJK wide",
        "cafe\xcc\x81 na\xc3\xafve a\xcc\x8a\xcc\x81 combining",
        "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb coder \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f"
        "\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 family",
        "flags \xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5 end",
        "a\tb\tcd\te",
        "a line long enough to wrap onto the next row of the screen, and then some more",
        "",
        "last",
    };
    // The tab row comes back as spaces to the next multiple of 8. "a" sits at 0, "b" at 8, "cd" at
    // 16-17 and "e" at 24. The wrapped long row comes back as one line.
    const std::vector<std::string> expected = {
        printed[0],
        printed[1],
        printed[2],
        printed[3],
        printed[4],
        "a" + std::string(7, ' ') + "b" + std::string(7, ' ') + "cd" + std::string(6, ' ') + "e",
        printed[6],
        printed[7],
        printed[8],
    };
    // Six rows plus 100 of scrollback hold all printed rows, so nothing is lost from the ring
    // before select-all.
    SelectionFixture f({.cols = 40, .rows = 6, .scrollback = 100});
    for (size_t i = 0; i < printed.size(); ++i) {
        // No CRLF follows the last row, so no empty row is added after "last".
        f.feed(printed[i] + (i + 1 < printed.size() ? "\r\n" : ""));
    }
    f.selection->selectAll();
    std::string joined;
    for (size_t i = 0; i < expected.size(); ++i) {
        joined += expected[i] + (i + 1 < expected.size() ? "\n" : "");
    }
    EXPECT_EQ(f.selection->getSelectedText(), joined);
    // The terminal's own getText over the same ends must agree with the service's text.
    EXPECT_EQ(f.t.terminal.getText(f.selection->start(), f.selection->end()), joined);
}

// adjustForInPlaceScroll(top, bottom, lines) moves ends inside rows top..bottom up by `lines`; a
// negative count moves them down.
TEST(SelectionService, InPlaceScroll) {
    struct Case {
        const char* name;
        int64_t startRow;
        int64_t endRow;
        int64_t lines;
        bool active;
        std::string span;
        int notifications;
    };
    // Rows 5..20 scroll.
    const Case cases[] = {
        {"inside the region: moves with it", 10, 12, 1, true, "2,9-6,11", 1},
        {"moved out of the region's top: dropped", 5, 6, 1, false, "2,5-6,6", 1},
        {"straddling the region's top: dropped", 3, 8, 1, false, "2,3-6,8", 1},
        {"below the region: untouched", 30, 31, 1, true, "2,30-6,31", 0},
        {"moved down inside the region", 19, 10, -1, true, "2,20-6,11", 1},
        {"moved out of the region's bottom: dropped", 19, 20, -1, false, "2,19-6,20", 1},
        {"no movement", 10, 12, 0, true, "2,10-6,12", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionFixture f({.cols = 20, .rows = 40});
        f.selection->setSelection({2, c.startRow}, {6, c.endRow});
        f.takeNotifications();
        f.selection->adjustForInPlaceScroll(5, 20, c.lines);
        EXPECT_EQ(f.selection->active(), c.active);
        EXPECT_EQ(f.span(), c.span);
        EXPECT_EQ(f.takeNotifications(), c.notifications);
    }

    // Anchors inside the region move too; a pivot moves only when it is one of the ends.
    SelectionFixture f({.cols = 20, .rows = 40});
    // The cursor sequence puts "word here" on buffer row 10, inside the region of rows 5 to 20.
    f.feed("\x1b[11;1Hword here");
    f.selection->selectWordOrExpression({1, 10}, f.buffer());
    // A pivot equal to an end moves with it: both go from row 10 to row 8.
    f.selection->setPivot(f.selection->end());
    f.selection->adjustForInPlaceScroll(5, 20, 2);
    EXPECT_EQ(f.span(), "0,8-4,8");
    EXPECT_EQ(f.selection->wordSelectionAnchor()->start, (Position{0, 8}));
    EXPECT_EQ(f.selection->pivot(), (Position{4, 8}));
    // This pivot on row 12 is not an end, so the scroll by -3 leaves it there, while the row
    // anchor on row 9 moves to 12.
    f.selection->setPivot(Position{1, 12});
    f.selection->select(9);
    f.selection->adjustForInPlaceScroll(5, 20, -3);
    EXPECT_EQ(f.selection->rowSelectionAnchor(), 12);
    EXPECT_EQ(f.selection->pivot(), (Position{1, 12}));
}

// invalidateForColumnRestrictedScroll(top, bottom, left, right) covers rows 2 to 6 and columns 3
// to 8 here.
TEST(SelectionService, ColumnRestrictedScroll) {
    struct Case {
        const char* name;
        Position start;
        Position end;
        bool active;
    };
    // Rows 2..6, columns 3..8.
    const Case cases[] = {
        {"across the region", {0, 1}, {0, 4}, false},
        {"inside the region", {4, 3}, {6, 3}, false},
        {"above it", {0, 0}, {9, 1}, true},
        {"below it", {0, 7}, {9, 7}, true},
        {"on one row, left of the margins", {0, 4}, {2, 4}, true},
        {"on one row, right of the margins", {9, 4}, {9, 4}, true},
        {"on several rows, left of the margins", {0, 3}, {2, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A ten-column, ten-row fixture per case, with nothing written; only the ends matter.
        SelectionFixture f({.cols = 10, .rows = 10});
        f.selection->setSelection(c.start, c.end);
        f.selection->invalidateForColumnRestrictedScroll(2, 6, 3, 8);
        EXPECT_EQ(f.selection->active(), c.active);
    }
}

// The terminal's own scrolls move its selections with the text.
TEST(SelectionService, FollowsTheTerminalsScrolls) {
    {
        // A scroll region: the selected text stays selected as the region scrolls.
        SelectionFixture f({.cols = 10, .rows = 8});
        f.feed(writeRows({"0", "1", "2", "3 three", "4 four", "5", "6", "7"}));
        // This sets the scroll region to rows 2 to 7, counted from 1, which are rows 1 to 6 here.
        f.feed("\x1b[2;7r");
        f.selection->setSelection({2, 3}, {6, 4});
        ASSERT_EQ(f.selection->getSelectedText(), "three\n4 four");
        // The cursor goes to the region's bottom row; each line feed there scrolls the region up
        // one, so rows 3-4 become 1-2.
        f.feed("\x1b[7;1H\n\n");
        EXPECT_EQ(f.span(), "2,1-6,2");
        EXPECT_EQ(f.selection->getSelectedText(), "three\n4 four");
        // A third scroll would put the start on row 0, outside the region, so the selection ends
        // instead.
        f.feed("\n");
        EXPECT_FALSE(f.selection->active()) << "its first row left the region";
    }
    {
        // Insert and delete lines.
        SelectionFixture f({.cols = 10, .rows = 8});
        f.feed(writeRows({"0", "1", "2", "3 three", "4 four", "5", "6", "7"}));
        f.selection->setSelection({2, 3}, {6, 4});
        // Inserting two lines at row 1 pushes the selected rows from 3-4 to 5-6; deleting one then
        // brings them to 4-5.
        f.feed("\x1b[2;1H\x1b[2L");
        EXPECT_EQ(f.span(), "2,5-6,6");
        EXPECT_EQ(f.selection->getSelectedText(), "three\n4 four");
        f.feed("\x1b[1M");
        EXPECT_EQ(f.span(), "2,4-6,5");
        EXPECT_EQ(f.selection->getSelectedText(), "three\n4 four");
    }
    {
        // Left and right margins: a scroll of the columns between them drops a selection there.
        SelectionFixture f({.cols = 10, .rows = 6});
        f.feed(writeRows(sampleRows) + margins3To8);
        // The selection spans rows 2 and 3 and so covers the columns between the margins, which
        // the scroll-up moves.
        f.selection->setSelection({0, 2}, {0, 3});
        f.feed("\x1b[S");
        EXPECT_FALSE(f.selection->active());
    }
}

TEST(SelectionService, FollowsTextIntoAFullScrollback) {
    // Once the ring is full every line feed drops its oldest row: the selection moves up with its
    // text, also when the output is plain lines, and goes when its text leaves the ring.
    SelectionFixture f({.cols = 10, .rows = 3, .scrollback = 4});
    for (int i = 0; i < 7; ++i) {
        f.feed("line " + std::to_string(i) + "\r\n");
    }
    ASSERT_TRUE(f.buffer().lines().isFull());
    ASSERT_EQ(f.t.terminal.translateBufferLineToString(f.buffer(), 3, 0, -1), U"line 4");
    f.selection->setSelection({5, 3}, {6, 3});
    // Two more line feeds drop the two oldest rows, so the selection moves from row 3 to row 1 and
    // still copies "4".
    f.feed("x\r\ny\r\n");
    EXPECT_EQ(f.span(), "5,1-6,1");
    EXPECT_EQ(f.selection->getSelectedText(), "4");
    f.feed("more\r\n");
    EXPECT_EQ(f.selection->getSelectedText(), "4");
    // By now the selection's row has been dropped from the ring, so it ends rather than pointing
    // at other text.
    f.feed("and more\r\n");
    EXPECT_FALSE(f.selection->active());

    // An inactive selection is not moved.
    f.selection->setSelection({0, 2}, {3, 2});
    // The ends are set and then deactivated, so the later line feeds, which drop rows, must leave
    // them as stored.
    f.selection->setActive(false);
    f.feed("p\r\nq\r\n");
    EXPECT_EQ(f.span(), "0,2-3,2");
}

TEST(SelectionService, TheTerminalDropsASelectionThatIsGone) {
    TerminalFixture t({.cols = 10, .rows = 3, .scrollback = 2});
    {
        // The service is created inside this block, so its only owning pointer is released before
        // the feeds below.
        auto selection = SelectionService::create(t.terminal);
        selection->setSelection({0, 1}, {3, 1});
    }
    // Eight line feeds into a three-row screen with two rows of scrollback fill the ring and drop
    // rows, with the released service's selection set on row 1.
    for (int i = 0; i < 8; ++i) {
        t.feed("text\r\n");
    }
    EXPECT_EQ(t.screen(), (Rows{"text", "text", ""}));
}

// Whatever takes a selection's rows away (an erase over them, a cleared or shortened history, a
// full reset, a resize, the other screen) ends the selection; rows that only move keep it on
// their text. A selection left behind would name rows that hold other text, or rows past the
// end of the ring.
TEST(SelectionService, ASelectionWhoseRowsAreGoneEnds) {
    using Action = std::function<void(SelectionFixture&)>;
    // Captures the text by value, so each case's action owns its bytes after the factory returns.
    const auto bytes = [](std::string text) {
        return [text](SelectionFixture& f) { f.feed(text); };
    };
    struct Case {
        const char* name;
        Position start;
        Position end;
        Action action;
        // The selected text afterwards; none: the selection ended.
        std::optional<std::string> text;
    };
    // Ring rows 0..2 hold "row 0".."row 2" in the scrollback, rows 3..6 the screen: "row 3" to
    // "row 5" and the cursor's empty row.
    const Case cases[] = {
        {"erase below the cursor, over it", {0, 4}, {5, 4}, bytes("\x1b[2;1H\x1b[J"), {}},
        {"erase below the cursor, which lies below it", {0, 3}, {5, 3},
         bytes("\x1b[3;1H\x1b[J"), "row 3"},
        {"erase above the cursor, over it", {0, 4}, {5, 4}, bytes("\x1b[3;1H\x1b[1J"), {}},
        {"erase above the cursor, on its row but right of it", {2, 5}, {5, 5},
         bytes("\x1b[3;2H\x1b[1J"), "w 5"},
        {"erase the screen", {0, 5}, {5, 5}, bytes("\x1b[2J"), {}},
        {"erase the screen, a selection in the scrollback", {0, 1}, {5, 1}, bytes("\x1b[2J"),
         "row 1"},
        {"erase the scrollback, a selection there", {0, 1}, {5, 1}, bytes("\x1b[3J"), {}},
        {"erase the scrollback, the screen's rows move up", {0, 4}, {5, 4}, bytes("\x1b[3J"),
         "row 4"},
        {"clear the history", {0, 2}, {5, 3},
         [](SelectionFixture& f) { f.t.terminal.clearScrollback(); }, {}},
        {"clear the history, the screen's rows move up", {0, 4}, {5, 5},
         [](SelectionFixture& f) { f.t.terminal.clearScrollback(); }, "row 4\nrow 5"},
        {"a shorter history drops the oldest rows", {0, 1}, {5, 1},
         [](SelectionFixture& f) { f.t.terminal.changeScrollback(1); }, {}},
        {"a shorter history, the rows that stay move up", {0, 4}, {5, 4},
         [](SelectionFixture& f) { f.t.terminal.changeScrollback(1); }, "row 4"},
        {"a full reset among scrolls", {0, 5}, {5, 5}, bytes("\x1b" "c\n\n\n\n\n"), {}},
        {"the alternate screen", {0, 4}, {5, 4}, bytes("\x1b[?1049h"), {}},
        {"a resize", {0, 4}, {5, 4}, [](SelectionFixture& f) { f.t.terminal.resize(8, 4); },
         {}},
        {"a selection already ended, then erased and written over", {0, 4}, {5, 4},
         [](SelectionFixture& f) {
             // The selection has already ended, so the erase and the text written over its rows
             // must not bring it back.
             f.selection->selectNone();
             f.feed("\x1b[2J\x1b[2;1Hnew text");
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Six lines, each ending in CRLF, fill ring rows 0 to 5, and the cursor's empty row is row
        // 6.
        SelectionFixture f({.cols = 10, .rows = 4, .scrollback = 4});
        for (int i = 0; i < 6; ++i) {
            f.feed("row " + std::to_string(i) + "\r\n");
        }
        f.selection->setSelection(c.start, c.end);
        c.action(f);
        // `text` holds a value exactly for the cases where the selection should survive.
        EXPECT_EQ(f.selection->active(), c.text.has_value());
        if (c.text) {
            EXPECT_EQ(f.selection->getSelectedText(), *c.text);
        } else {
            // An ended selection is back in character mode, as selectNone leaves it in the state
            // table.
            EXPECT_EQ(f.selection->selectionMode(), Mode::character);
            EXPECT_EQ(f.selection->getSelectedText(), "")
                << "a copy without a selection finds none, not the text now at its rows";
        }
        // Checked for every case, survivors included: a live selection must name only rows in 0 to
        // count - 1.
        const int64_t lines = f.buffer().lines().count();
        EXPECT_TRUE(!f.selection->active() ||
                    (std::min(f.selection->start().row, f.selection->end().row) >= 0 &&
                     std::max(f.selection->start().row, f.selection->end().row) < lines))
            << "a live selection stays in the ring";
    }
}
