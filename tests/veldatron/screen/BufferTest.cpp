/*
 * Tests Buffer apart from resize: creation and ring capacity, setters that ignore negative values,
 * which screen owns a row, and reads outside the ring. It also covers tab stops, clearing and
 * resizing the scrollback, recycling of rows once the ring is full, clamping of history sizes,
 * clear and soft reset, and the count of rows holding images. The every helper builds expected
 * tab-stop columns, and FakeImage is the smallest image that can be attached to a row.
 */
#include "Buffer.h"
#include "BufferFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

using Color = Attribute::Color;

// Columns from, from+step and so on below the limit; every(8, 0, 80) is 0, 8, ..., 72.
std::vector<int> every(int step, int from, int below) {
    std::vector<int> columns;
    for (int c = from; c < below; c += step) {
        columns.push_back(c);
    }
    return columns;
}

// Reports a 1x1 image at column 0 and ignores setCol; the tests only need something to attach.
struct FakeImage final : TerminalImage {
    int pixelWidth() const override { return 1; }
    int pixelHeight() const override { return 1; }
    int col() const override { return 0; }
    void setCol(int) override {}
};

} // namespace

TEST(Buffer, NewScreen) {
    // 80 columns, 25 rows and 500 rows of history: the ring can hold 525 rows but starts empty.
    auto buffer = Buffer::create(80, 25, 8, 500, BidiPresentationState::Default);
    EXPECT_EQ(buffer->lines().count(), 0) << "the owner fills the screen";
    EXPECT_EQ(buffer->lines().maxLength(), 525);
    EXPECT_EQ(buffer->scrollBottom(), 24);
    EXPECT_EQ(buffer->marginRight(), 79);
    EXPECT_TRUE(buffer->hasScrollback());
    EXPECT_EQ(buffer->curAttr(), Attribute::empty);
    // The null cell is a space (code 32) in the current or the given attribute, while rows filled
    // by fillViewportRows hold code 0, as the check below shows.
    EXPECT_EQ(buffer->getNullCell(), CharData(Attribute::empty, 32, 1));
    EXPECT_EQ(buffer->getNullCell(Attribute()), CharData(Attribute(), 32, 1));

    const Attribute red(Color::ansi256(1), Color::ansi256(1));
    buffer->fillViewportRows(red);
    EXPECT_EQ(buffer->lines().count(), 25);
    EXPECT_EQ(buffer->lines()[24][79], CharData(red, 0, 1));
    buffer->fillViewportRows();
    EXPECT_EQ(buffer->lines().count(), 25) << "only an empty ring is filled";

    // Without a scrollback setting the ring holds just the screen's 25 rows.
    auto alternate = Buffer::create(80, 25, 8, std::nullopt, BidiPresentationState::Default);
    EXPECT_FALSE(alternate->hasScrollback());
    EXPECT_EQ(alternate->lines().maxLength(), 25);
    // Without history the length asked for is the row count given, here 30.
    EXPECT_EQ(alternate->getCorrectBufferLength(30), 30);
}

TEST(Buffer, NegativeValuesLeaveTheCursorAndRegionAlone) {
    auto buffer = makeBuffer({.cols = 80, .rows = 25});
    buffer->setX(5);
    buffer->setY(6);
    buffer->setYDisp(0);
    buffer->setScrollTop(2);
    buffer->setScrollBottom(20);
    // Each negative value is ignored, so every value stays as set above.
    buffer->setX(-1);
    buffer->setY(-3);
    buffer->setYDisp(-1);
    buffer->setScrollTop(-1);
    buffer->setScrollBottom(-1);
    EXPECT_EQ(buffer->x(), 5);
    EXPECT_EQ(buffer->y(), 6);
    EXPECT_EQ(buffer->yDisp(), 0);
    EXPECT_EQ(buffer->scrollTop(), 2);
    EXPECT_EQ(buffer->scrollBottom(), 20);
}

TEST(Buffer, RowsTheScreenMakesBelongToIt) {
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    // 10 columns, 3 rows and 5 rows of history, with right-to-left as the fallback direction that
    // new rows inherit.
    auto buffer = Buffer::create(10, 3, 8, 5, rtl);
    // The second argument makes the blank row wrapped; its cells and fill character are code 0 in
    // the given attribute.
    BufferLinePtr blank = buffer->getBlankLine(Attribute::empty, true);
    EXPECT_EQ(blank->count(), 10);
    EXPECT_EQ((*blank)[9], CharData(Attribute::empty, 0, 1));
    EXPECT_EQ(blank->fillCharacter(), CharData(Attribute::empty, 0, 1));
    EXPECT_TRUE(blank->isWrapped());
    EXPECT_EQ(blank->bidiState(), rtl);
    EXPECT_EQ(blank->owningBuffer(), buffer);

    // Rows pushed into the ring, and the ones the factory makes for empty slots.
    BufferLinePtr foreign = BufferLine::create(10);
    buffer->lines().push(foreign);
    EXPECT_EQ(foreign->owningBuffer(), buffer);
    EXPECT_EQ(buffer->lines()[4].owningBuffer(), buffer);
    EXPECT_EQ(buffer->lines()[4].count(), 10);

    // Rows hold their screen weakly: a row that outlives it has no owner.
    buffer.reset();
    EXPECT_EQ(foreign->owningBuffer(), nullptr);
}

TEST(Buffer, CellsOutsideTheRingReadBlank) {
    // With 2 rows, three rows of text put "old" in history and yDisp at 1.
    auto buffer = makeBuffer({.cols = 10, .rows = 2, .scrollback = 10}, {"old", "top", "bottom"});
    ASSERT_EQ(buffer->yDisp(), 1);
    // getChar reads from the viewport, so row 0 is "top"; getCharAtBufferRelative reads the ring,
    // so row 0 is "old".
    EXPECT_EQ(buffer->getChar(Position{.col = 0, .row = 0}).code(), 't');
    EXPECT_EQ(buffer->getCharAtBufferRelative(Position{.col = 0, .row = 0}).code(), 'o');
    // A negative column, column 10 of a 10-column row, row 3 past the ring's 3 rows, a negative
    // row and the largest coordinates all read CharData::Null.
    const Position outside[] = {{-1, 0}, {10, 0}, {0, 3}, {0, -2}, {INT64_MAX, INT64_MAX}};
    for (const Position& p : outside) {
        SCOPED_TRACE(p.debugDescription());
        EXPECT_EQ(buffer->getCharAtBufferRelative(p), CharData::Null);
        // Subtracting 1 from the row offsets yDisp 1, so the viewport read targets the same ring
        // position.
        EXPECT_EQ(buffer->getChar(Position{p.col, p.row - 1}), CharData::Null);
    }
}

TEST(Buffer, DefaultTabStops) {
    auto buffer = makeBuffer({.cols = 80, .rows = 4});
    EXPECT_EQ(tabStopColumns(*buffer), every(8, 0, 80));
    // Past the last stop at 72 the next stop is the last column 79, and 79 itself also gives 79; a
    // column past the end is clamped before searching back, so 200 gives 72.
    EXPECT_EQ(buffer->nextTabStop(false, 75), 79);
    EXPECT_EQ(buffer->nextTabStop(false, 8), 16);
    EXPECT_EQ(buffer->nextTabStop(false, 79), 79);
    EXPECT_EQ(buffer->previousTabStop(3), 0);
    EXPECT_EQ(buffer->previousTabStop(9), 8);
    EXPECT_EQ(buffer->previousTabStop(200), 72);

    buffer->setX(80); // the pending-wrap column
    // From the pending-wrap column the stops are found as from column 79.
    EXPECT_EQ(buffer->nextTabStop(false), 79);
    EXPECT_EQ(buffer->previousTabStop(), 72);

    buffer->setMarginRight(39);
    // With true the right margin 39 caps the search; with false the stop at 40 is returned.
    EXPECT_EQ(buffer->nextTabStop(true, 35), 39) << "the stop at 40 lies past the margin";
    EXPECT_EQ(buffer->nextTabStop(false, 35), 40);

    // Column 85, column -1 and column 80 lie outside 0..79, so none of the three calls changes the
    // stops.
    buffer->tabSet(85);
    buffer->tabSet(-1);
    buffer->tabClear(80);
    EXPECT_EQ(tabStopColumns(*buffer), every(8, 0, 80));
    // With 8 cleared and 3 set, a tab from 0 stops at 3 and one from 3 skips to 16.
    buffer->tabClear(8);
    buffer->tabSet(3);
    EXPECT_EQ(buffer->nextTabStop(false, 0), 3);
    EXPECT_EQ(buffer->nextTabStop(false, 3), 16);
}

// After a widening the terminal calls setupTabStops with the old width: regular stops resume from
// the last stop before it, and the flags before that stop are kept as the program left them.
TEST(Buffer, TabStopsRefillFromTheLastStopBeforeTheOldWidth) {
    struct Case {
        const char* name;
        std::vector<int> cleared;
        std::vector<int> expected;
    };
    // Expected stops: every 8 columns up to 96.
    std::vector<int> regular = every(8, 0, 100);
    std::vector<int> without16 = regular;
    without16.erase(std::find(without16.begin(), without16.end(), 16));
    // With 72 set, refilling from 80 resumes at 72 and adds 80..96. If 72 is cleared, the last
    // stop before 80 is 64, and refilling from there sets 72 again; 16 lies before that stop and
    // keeps its cleared flag.
    const Case cases[] = {
        {"default stops", {}, regular},
        {"72 cleared is set again", {72}, regular},
        {"16 cleared stays cleared", {16, 72}, without16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 100-column screen whose columns from 80 on have no stops yet, as after a resize.
        auto buffer = makeBuffer({.cols = 100, .rows = 2});
        for (int column = 80; column < 100; ++column) {
            buffer->tabClear(column);
        }
        for (int column : c.cleared) {
            buffer->tabClear(column);
        }
        buffer->setupTabStops(80, 8);
        EXPECT_EQ(tabStopColumns(*buffer), c.expected);
    }
}

TEST(Buffer, TabWidthBelowOneMeansEight) {
    // Widths 0, -3 and INT_MIN fall back to stops every 8 columns, both at creation and when
    // refilling from 24.
    for (int width : {0, -3, INT_MIN}) {
        SCOPED_TRACE(width);
        auto buffer = makeBuffer({.cols = 40, .rows = 2, .tabStopWidth = width});
        EXPECT_EQ(tabStopColumns(*buffer), every(8, 0, 40));
        buffer->setupTabStops(24, width);
        EXPECT_EQ(tabStopColumns(*buffer), every(8, 0, 40));
    }
    // A huge width leaves column 0 as the only stop.
    auto wide = makeBuffer({.cols = 40, .rows = 2, .tabStopWidth = INT_MAX});
    EXPECT_EQ(tabStopColumns(*wide), (std::vector<int>{0}));
}

TEST(Buffer, ClearScrollbackKeepsTheScreen) {
    auto buffer = makeBuffer({.cols = 10, .rows = 3, .scrollback = 100});
    for (int i = 0; i < 33; ++i) {
        // The 3 screen rows from makeBuffer come first, so the 33 pushes make 36 rows, and yBase
        // 33 puts "row 30".."row 32" on screen.
        buffer->lines().push(buffer->getBlankLine(Attribute()));
        writeText(buffer->lines()[buffer->lines().count() - 1], 0, "row " + std::to_string(i));
    }
    buffer->setYBase(33);
    buffer->setYDisp(33);
    buffer->setY(1);
    buffer->savedY = 10;
    const Rows screen = dumpScreen(*buffer);
    ASSERT_EQ(screen, (Rows{"row 30", "row 31", "row 32"}));

    // The 33 rows above the screen go, so yBase and yDisp drop to 0 and savedY 10 becomes 0, while
    // y, a screen row, stays 1.
    buffer->clearScrollback();
    EXPECT_EQ(buffer->yBase(), 0);
    EXPECT_EQ(buffer->yDisp(), 0);
    EXPECT_EQ(buffer->savedY, 0);
    EXPECT_EQ(buffer->y(), 1);
    EXPECT_EQ(dumpRows(*buffer), screen);

    buffer->clearScrollback();
    EXPECT_EQ(dumpRows(*buffer), screen) << "nothing to clear";
}

TEST(Buffer, ChangeHistorySize) {
    // A 25-row screen with 500 rows of history, full at 525 rows, with a saved row of 3.
    auto filled = [] {
        auto buffer = makeBuffer({.cols = 10, .rows = 25, .scrollback = 500});
        while (buffer->lines().count() < 525) {
            scrollWholeScreen(*buffer, false);
        }
        buffer->savedY = 3;
        return buffer;
    };
    auto buffer = filled();
    ASSERT_EQ(buffer->yBase(), 500);
    const Rows screen = dumpScreen(*buffer);

    // Growing the history raises capacity to 1025 without touching the rows held.
    buffer->changeHistorySize(1000);
    EXPECT_EQ(buffer->lines().maxLength(), 1025);
    EXPECT_EQ(buffer->lines().count(), 525);
    EXPECT_EQ(buffer->yBase(), 500);
    EXPECT_TRUE(buffer->isReflowEnabled());

    // Shrinking to 100 keeps the newest 125 rows, drops 400 from the top, moves yBase to 100 and
    // resets savedY, leaving the screen text unchanged.
    buffer->changeHistorySize(100);
    EXPECT_EQ(buffer->lines().maxLength(), 125);
    EXPECT_EQ(buffer->lines().count(), 125);
    EXPECT_EQ(buffer->yBase(), 100);
    EXPECT_EQ(buffer->savedY, 0);
    EXPECT_EQ(dumpScreen(*buffer), screen);

    buffer = filled();
    // Removing history keeps only the screen's 25 rows and turns reflow off, as for an alternate
    // screen.
    buffer->changeHistorySize(std::nullopt);
    EXPECT_EQ(buffer->lines().maxLength(), 25);
    EXPECT_EQ(buffer->lines().count(), 25);
    EXPECT_EQ(buffer->yBase(), 0);
    EXPECT_EQ(buffer->yDisp(), 0);
    EXPECT_FALSE(buffer->isReflowEnabled());
    EXPECT_EQ(buffer->scrollback(), std::nullopt);
    EXPECT_EQ(dumpScreen(*buffer), screen);

    // A history of 0 holds no more rows than nullopt, but reflow is on again.
    buffer->changeHistorySize(0);
    EXPECT_TRUE(buffer->isReflowEnabled()) << "no history, but reflow on";
    EXPECT_EQ(buffer->lines().maxLength(), 25);
}

// The history grows to its capacity, after which each scroll recycles the oldest row in place.
TEST(Buffer, ScrollbackFillsThenRecycles) {
    // A ring of 7: 3 screen rows and 4 of history.
    auto buffer = makeBuffer({.cols = 10, .rows = 3, .scrollback = 4});
    for (int i = 0; i < 3; ++i) {
        writeText(buffer->lines()[i], 0, "line " + std::to_string(i));
    }
    std::vector<const BufferLine*> objects;
    for (int i = 3; i < 12; ++i) {
        scrollWholeScreen(*buffer, false);
        BufferLine& bottom = buffer->lines()[buffer->lines().count() - 1];
        writeText(bottom, 0, "line " + std::to_string(i));
        objects.push_back(&bottom);
    }
    EXPECT_EQ(buffer->lines().count(), 7);
    EXPECT_EQ(buffer->yBase(), 4);
    EXPECT_EQ(buffer->linesTop, 5);
    EXPECT_EQ(dumpRows(*buffer),
              (Rows{"line 5", "line 6", "line 7", "line 8", "line 9", "line 10", "line 11"}));
    // Once the ring is full the bottom row is the oldest object coming round again.
    EXPECT_EQ(objects[7], objects[0]);
    EXPECT_EQ(objects[8], objects[1]);
    // Row 6 holds objects[8], the same object as objects[1], which has been recycled once.
    EXPECT_EQ(buffer->lines()[6].recycleGeneration(), 1u);
}

// Program-chosen and host-chosen sizes never make the ring allocate for lines it does not hold,
// never shrink it below the screen and never overflow.
TEST(Buffer, ScrollbackSettingsAreClamped) {
    struct Case {
        const char* name;
        std::optional<int> scrollback;
        int maxLength;
    };
    // INT_MAX is capped at maxRingLength, and any negative value or nullopt leaves a ring of just
    // the 25 screen rows.
    const Case cases[] = {
        {"huge", INT_MAX, Buffer::maxRingLength},
        {"negative", -50, 25},
        {"most negative", INT_MIN, 25},
        {"none", std::nullopt, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = makeBuffer({.cols = 80, .rows = 25, .scrollback = c.scrollback});
        EXPECT_EQ(buffer->lines().maxLength(), c.maxLength);
        // Even at the largest capacity no more than eagerSlots slots are allocated.
        EXPECT_LE(buffer->lines().slotCount(), CircularBufferLineList::eagerSlots);
        EXPECT_EQ(buffer->getCorrectBufferLength(25), c.maxLength);
        for (int i = 0; i < 100; ++i) {
            scrollWholeScreen(*buffer, false);
        }
        // 100 scrolls fill at most 125 rows, fewer when the capacity is smaller.
        EXPECT_EQ(buffer->lines().count(), std::min(125, c.maxLength));

        // changeHistorySize applies the same limits: INT_MAX goes to maxRingLength, and INT_MIN
        // goes back to 25 and drops the extra rows.
        buffer->changeHistorySize(INT_MAX);
        EXPECT_EQ(buffer->lines().maxLength(), Buffer::maxRingLength);
        EXPECT_LE(buffer->lines().slotCount(), CircularBufferLineList::eagerSlots);
        buffer->changeHistorySize(INT_MIN);
        EXPECT_EQ(buffer->lines().maxLength(), 25);
        EXPECT_EQ(buffer->lines().count(), 25);
    }
}

TEST(Buffer, ClearStartsAfresh) {
    // A capacity of 13, 3 rows plus 10 of history, which clear keeps.
    auto buffer = makeBuffer({.cols = 10, .rows = 3, .scrollback = 10}, {"a", "b", "c", "d", "e"});
    buffer->setX(4);
    buffer->setY(2);
    buffer->setScrollTop(1);
    buffer->setMarginLeft(2);
    buffer->setMarginRight(5);
    buffer->linesTop = 7;
    buffer->semanticInput = SemanticInputState::armed;
    buffer->semanticContent = SemanticContent::input;
    buffer->savedX = 3;

    // clear empties the ring and resets cursor, scroll region, margins, linesTop and the semantic
    // state, but not savedX.
    buffer->clear();
    EXPECT_EQ(buffer->lines().count(), 0);
    EXPECT_EQ(buffer->lines().maxLength(), 13);
    EXPECT_EQ(cursorText(*buffer), "0,0 base=0 disp=0");
    EXPECT_EQ(buffer->scrollTop(), 0);
    EXPECT_EQ(buffer->scrollBottom(), 2);
    EXPECT_EQ(buffer->marginLeft(), 0);
    EXPECT_EQ(buffer->marginRight(), 9);
    EXPECT_EQ(buffer->linesTop, 0);
    EXPECT_EQ(buffer->semanticInput, SemanticInputState::idle);
    EXPECT_EQ(buffer->semanticContent, SemanticContent::none);
    EXPECT_EQ(buffer->savedX, 3) << "the saved cursor is not the screen's content";
    buffer->fillViewportRows();
    EXPECT_EQ(buffer->lines()[0].owningBuffer(), buffer) << "the new ring has its callbacks";
}

TEST(Buffer, SoftResetClearsTheSavedCursorAndMargins) {
    auto buffer = makeBuffer({.cols = 10, .rows = 3});
    buffer->savedX = 4;
    buffer->savedY = 2;
    buffer->savedAttr = Attribute::empty;
    buffer->savedCharset = CharSets::all('0');
    buffer->savedOriginMode = buffer->savedMarginMode = true;
    buffer->savedWraparound = buffer->savedReverseWraparound = true;
    buffer->setMarginLeft(3);
    buffer->setMarginRight(4);
    buffer->setScrollTop(1);
    buffer->setX(7);

    // The saved cursor state and the left and right margins are reset, while the scroll top and
    // the cursor column are left alone.
    buffer->softReset();
    EXPECT_EQ(buffer->savedX, 0);
    EXPECT_EQ(buffer->savedY, 0);
    EXPECT_EQ(buffer->savedAttr, Attribute());
    EXPECT_EQ(buffer->savedCharset, nullptr);
    EXPECT_FALSE(buffer->savedOriginMode || buffer->savedMarginMode ||
                 buffer->savedReverseWraparound);
    EXPECT_TRUE(buffer->savedWraparound) << "the terminal's initial state has autowrap on";
    EXPECT_EQ(buffer->marginLeft(), 0);
    EXPECT_EQ(buffer->marginRight(), 9);
    EXPECT_EQ(buffer->scrollTop(), 1);
    EXPECT_EQ(buffer->x(), 7);
}

// The count of rows with images moves only for rows that have or had images and never goes below
// zero.
TEST(Buffer, ImageRowCount) {
    // 2 screen rows and 1 of history, a ring of 3 that the push below fills.
    auto buffer = makeBuffer({.cols = 10, .rows = 2, .scrollback = 1});
    EXPECT_FALSE(buffer->hasAnyImages());

    BufferLinePtr withImage = buffer->getBlankLine(Attribute());
    withImage->attach(std::make_shared<FakeImage>());
    buffer->lines().push(withImage);
    EXPECT_TRUE(buffer->hasAnyImages());
    scrollWholeScreen(*buffer, false); // plain rows recycled: the count stays
    EXPECT_TRUE(buffer->hasAnyImages());

    // After one recycle the pushed row sits second from the bottom.
    const int row = buffer->lines().count() - 2;
    ASSERT_EQ(&buffer->lines()[row], withImage.get());
    const uint64_t before = withImage->generation();
    // Clearing the row's images lowers the count to 0, empties its image list and bumps its
    // generation by exactly 1.
    buffer->clearImagesFromLine(row);
    EXPECT_FALSE(buffer->hasAnyImages());
    EXPECT_FALSE(withImage->images().has_value());
    EXPECT_EQ(withImage->generation() - before, 1u);
    // Clearing the row again, and clearing rows -1 and 99 outside the ring, changes nothing.
    buffer->clearImagesFromLine(row);
    buffer->clearImagesFromLine(-1);
    buffer->clearImagesFromLine(99);

    // A row stored without a push gains images the count never saw; recycling it must not take
    // the count below zero.
    buffer->lines()[0].attach(std::make_shared<FakeImage>());
    // Recycling the oldest row, whose image the count never included, leaves the count at 0.
    buffer->lines().recycle(Attribute());
    EXPECT_FALSE(buffer->hasAnyImages());
    buffer->lines()[1].attach(std::make_shared<FakeImage>());
    EXPECT_FALSE(buffer->hasAnyImages());
    // Recounting from the rows finds the image on row 1.
    buffer->recalculateLinesWithImagesCount();
    EXPECT_TRUE(buffer->hasAnyImages());
}

TEST(BufferDeathTest, ScrollingBeforeTheOwnerInstalledScrollStops) {
    auto buffer = Buffer::create(10, 3, 8, std::nullopt, BidiPresentationState::Default);
    // The scroll callback a new buffer starts with stops the process with this message until the
    // owner replaces it.
    EXPECT_DEATH(buffer->scroll(true), "This should be set after creating a buffer");
}
