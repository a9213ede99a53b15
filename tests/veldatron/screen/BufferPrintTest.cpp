/*
 * Tests printing into a Buffer through two entry points: insertCharacter, called once per
 * character, and insertAsciiRun, which writes a run of ASCII bytes at once. Each test sets the
 * cursor, margins and modes with setters, prints, then checks the rows with dumpRows and the
 * cursor with cursorText. The Screen fixture records scroll requests without moving rows, so a
 * wrap at the bottom shows up only in the recorded list. The last test runs random inputs through
 * both entry points and requires identical screens.
 */
#include "Buffer.h"
#include "BufferFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

using Color = Attribute::Color;

// Printed cells carry this attribute, so they differ from the screen's blank curAttr in the
// checks.
const Attribute green(Color::ansi256(2), Color::defaultColor);

// Default link resolver: it yields no payload, so printed cells carry no hyperlink.
std::optional<TinyAtom> noLink() {
    return std::nullopt;
}

// Prints text one character at a time, as the terminal's general print path does.
void print(Buffer& buffer, std::string_view text, const Attribute& attribute = green,
           Buffer::PayloadResolver resolve = noLink) {
    for (char32_t c : scalars(text)) {
        // Only a column width of exactly 2 makes a wide cell; any other width, zero included, is
        // printed as one column.
        const int width = UnicodeUtil::columnWidth(c) == 2 ? 2 : 1;
        buffer.insertCharacter(CharData(attribute, int32_t(c), width), resolve);
    }
}

// Returns how many bytes the fast path wrote; 0 means it left the whole run to the general path.
int printAscii(Buffer& buffer, std::string_view text, const Attribute& attribute = green,
               Buffer::PayloadResolver resolve = noLink) {
    return buffer.insertAsciiRun(
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), attribute, resolve);
}

// A row of a dump: `text` from column `col`, a continuation row when `wrapped`.
std::string cells(int col, std::string_view text, bool wrapped = false) {
    // The continuation marker comes first, before the column padding, so cells(10, "fg", true) is
    // the marker, ten spaces, then "fg".
    std::string row = wrapped ? std::string(1, wrapMarker) : std::string();
    row.append(size_t(col), ' ');
    row.append(text);
    return row;
}

// An 80 x 5 screen with text on the first rows; scrolls are recorded, not performed.
struct Screen {
    explicit Screen(std::initializer_list<std::string_view> text = {}) {
        buffer = makeBuffer({.cols = 80, .rows = 5}, text);
        buffer->setWraparound(true);
        // Only the wrapped flag is recorded; no rows move, so text after a scroll lands on the
        // same row index.
        buffer->scroll = [this](bool wrapped) { scrolls.push_back(wrapped); };
    }
    std::shared_ptr<Buffer> buffer;
    std::vector<bool> scrolls;
};

} // namespace

TEST(BufferPrint, DeferredWrapToTheNextRow) {
    Screen screen;
    Buffer& buffer = *screen.buffer;
    BidiPresentationState rtl;
    rtl.fallbackDirection = BidiDirection::rightToLeft;
    // Row 0 is given a right-to-left fallback direction so the test can check that the
    // continuation row inherits it.
    buffer.lines()[0].setBidiState(rtl);

    buffer.setX(78);
    print(buffer, "ab");
    // 'a' and 'b' fill columns 78 and 79, and x = 80, one past the last column, marks the wrap as
    // pending.
    EXPECT_EQ(buffer.x(), 80) << "the wrap waits for the next character";
    EXPECT_FALSE(buffer.lines()[1].isWrapped());
    print(buffer, "c");
    EXPECT_EQ(cursorText(buffer), "1,1 base=0 disp=0");
    EXPECT_EQ(dumpRows(buffer, 0, 2), (Rows{cells(78, "ab"), "~c"}));
    EXPECT_EQ(buffer.lines()[1].bidiState(), rtl) << "the continuation keeps the line's direction";
    EXPECT_EQ(buffer.lines()[1][0], CharData(green, 'c', 1));
    EXPECT_TRUE(screen.scrolls.empty());
}

TEST(BufferPrint, WrapAtTheBottomOfTheRegionScrolls) {
    Screen screen;
    Buffer& buffer = *screen.buffer;
    // Cursor on the region's bottom row 3 at column 79: 'b' fills the row and 'c' must wrap, which
    // asks for a scroll with wrapped = true.
    buffer.setScrollBottom(3);
    buffer.setY(3);
    buffer.setX(79);
    print(buffer, "bc");
    EXPECT_EQ(screen.scrolls, std::vector<bool>{true});
    EXPECT_EQ(cursorText(buffer), "1,3 base=0 disp=0");
    // The recorded scroll moved nothing, so 'c' overwrote column 0 of the same row 3.
    EXPECT_EQ(buffer.lines()[3][0].code(), 'c') << "the owner's scroll supplies the new row";
}

// Below the scroll region an autowrap moves down like a line feed there; scrolling the region
// would move text the cursor is not on.
TEST(BufferPrint, WrapBelowTheRegionNeverScrollsIt) {
    Screen screen({"r0", "r1", "r2", "r3", "r4"});
    Buffer& buffer = *screen.buffer;
    // The region ends at row 1 and the cursor is on row 2, below it, with a wrap pending at x =
    // 80.
    buffer.setScrollBottom(1);
    buffer.setY(2);
    buffer.setX(80);
    print(buffer, "x");
    EXPECT_TRUE(screen.scrolls.empty());
    EXPECT_EQ(cursorText(buffer), "1,3 base=0 disp=0");
    // 'x' wraps down to row 3 and overwrites its first cell, and that row becomes a continuation.
    EXPECT_EQ(dumpRows(buffer), (Rows{"r0", "r1", "r2", "~x3", "r4"}));

    buffer.setY(4);
    buffer.setX(80);
    // Row 4 is the last row and lies below the region, so there is no row to move to; "yz" goes to
    // column 0 of the same row.
    print(buffer, "yz");
    EXPECT_TRUE(screen.scrolls.empty());
    EXPECT_EQ(cursorText(buffer), "2,4 base=0 disp=0");
    EXPECT_EQ(dumpRows(buffer), (Rows{"r0", "r1", "r2", "~x3", "yz"}))
        << "on the last row the text stays on it";
}

TEST(BufferPrint, WithoutWraparoundTheLastColumnIsOverwritten) {
    Screen screen;
    Buffer& buffer = *screen.buffer;
    buffer.setWraparound(false);
    buffer.setX(78);
    // 'a' lands in column 78 and 'b' in 79; 'c' then overwrites 'b' because the cursor cannot
    // wrap.
    print(buffer, "abc");
    EXPECT_EQ(dumpRows(buffer, 0, 2), (Rows{cells(78, "ac"), ""}));
    EXPECT_EQ(buffer.x(), 80);

    print(buffer, "世");
    EXPECT_EQ(buffer.lines()[0][79].code(), 'c') << "a wide character that does not fit is dropped";
    // With wraparound off and the cursor at the edge, the fast path writes nothing.
    EXPECT_EQ(printAscii(buffer, "def"), 0);
    EXPECT_EQ(buffer.lines()[0][79].code(), 'c');
}

TEST(BufferPrint, WideCharacterAtTheEdgeWrapsWhole) {
    Screen screen;
    Buffer& buffer = *screen.buffer;
    buffer.setX(79);
    // Only one column is left, so the two-column character moves whole to the next row and column
    // 79 stays Null.
    print(buffer, "世");
    EXPECT_EQ(buffer.lines()[0][79], CharData::Null);
    const BufferLine& next = buffer.lines()[1];
    EXPECT_TRUE(next.isWrapped());
    EXPECT_EQ(next[0], CharData(green, 0x4E16, 2));
    // The second half of a wide cell is stored with width 0.
    EXPECT_EQ(next[1], CharData(buffer.curAttr(), 0, 0)) << "the empty half has the screen's own "
                                                            "blank attribute";
    EXPECT_EQ(buffer.x(), 2);
}

TEST(BufferPrint, LeftAndRightMarginsBoundTheText) {
    Screen screen;
    Buffer& buffer = *screen.buffer;
    buffer.setMarginMode(true);
    buffer.setMarginLeft(10);
    buffer.setMarginRight(39);
    buffer.setX(35);
    print(buffer, "abcdefg");
    // Columns 35 to 39 take "abcde"; the wrap goes to the left margin, column 10 of row 1, not to
    // column 0.
    EXPECT_EQ(dumpRows(buffer, 0, 2), (Rows{cells(35, "abcde"), cells(10, "fg", true)}));
    buffer.setX(38);
    EXPECT_EQ(printAscii(buffer, "hijkl"), 5);
    EXPECT_EQ(dumpRows(buffer, 1, 2),
              (Rows{cells(10, "fg" + std::string(26, ' ') + "hi", true), cells(10, "jkl", true)}));
    // 'h' and 'i' fill columns 38 and 39 of row 1, and "jkl" goes to columns 10 to 12 of row 2,
    // leaving x = 13.
    EXPECT_EQ(buffer.x(), 13);
}

TEST(BufferPrint, InsertModeShiftsTheRowAndDropsAHalfCharacter) {
    Screen screen;
    Buffer& buffer = *screen.buffer;
    writeText(buffer.lines()[0], 0, "abc");
    writeText(buffer.lines()[0], 78, "世");
    buffer.setInsertMode(true);
    print(buffer, "x");
    const BufferLine& row = buffer.lines()[0];
    EXPECT_EQ(row.debugDescription().substr(0, 4), "xabc");
    // Inserting 'x' at column 0 shifts everything right by one, so the wide character's first half
    // moves to column 79 and its second half falls off the row; the orphaned first half is
    // blanked.
    EXPECT_EQ(row[79], CharData(buffer.curAttr(), 0, 1))
        << "only the first half of the wide character was left at the edge";
    EXPECT_EQ(row[78], CharData::Null);

    // The fast path leaves insert mode to the general path, so the row and the cursor stay as they
    // were.
    EXPECT_EQ(printAscii(buffer, "zzz"), 0)
        << "the fast path leaves insert mode to the general one";
    EXPECT_EQ(row.debugDescription().substr(0, 4), "xabc");
    EXPECT_EQ(buffer.x(), 1);
}

// The OSC 133 content and the hyperlink go into every cell written, both halves of a wide
// character included, and the link is resolved once per character or once per run.
TEST(BufferPrint, CellsCarryContentAndLink) {
    Screen screen;
    Buffer& buffer = *screen.buffer;
    buffer.semanticContent = SemanticContent::input;
    int resolved = 0;
    auto link = [&]() -> std::optional<TinyAtom> {
        ++resolved;
        return TinyAtom{42};
    };
    print(buffer, "世a", green, link);
    // The general path resolves the link once per character: two characters give two calls.
    EXPECT_EQ(resolved, 2);
    buffer.setX(75);
    // From column 75 the run writes 5 cells on row 0 and 5 on row 1 after the wrap, with a single
    // resolver call for the whole run.
    EXPECT_EQ(printAscii(buffer, "0123456789", green, link), 10);
    EXPECT_EQ(resolved, 3);
    for (int row = 0; row < 2; ++row) {
        const BufferLine& line = buffer.lines()[row];
        for (int col = 0; col < 80; ++col) {
            if (line[col] == CharData::Null) {
                continue;
            }
            SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
            EXPECT_EQ(line[col].semanticContentCode(), 5);
            EXPECT_EQ(line[col].payload(), TinyAtom{42});
        }
    }
    // The blank second half of '世' at column 1 still carries the link 42 and content code 5.
    EXPECT_EQ(buffer.lines()[0][1], CharData(buffer.curAttr(), 0, 0, TinyAtom{42}, 5));

    // Nothing written, nothing resolved.
    buffer.setWraparound(false);
    buffer.setX(80);
    // The cursor is at the edge with wraparound off, so nothing is written and the resolver is not
    // called.
    EXPECT_EQ(printAscii(buffer, "x", green, link), 0);
    EXPECT_EQ(resolved, 3);
}

TEST(BufferPrint, AsciiRunsWriteWholeRowsAtOnce) {
    auto buffer = makeBuffer({.cols = 10, .rows = 3, .scrollback = 10});
    buffer->setWraparound(true);
    // Unlike Screen, this buffer really scrolls the whole screen, so rows move into scrollback.
    buffer->scroll = [&](bool wrapped) { scrollWholeScreen(*buffer, wrapped); };
    std::vector<uint64_t> before;
    for (int i = 0; i < 3; ++i) {
        before.push_back(buffer->lines()[i].generation());
    }
    buffer->setX(4);
    EXPECT_EQ(printAscii(*buffer, "abcdefghijklmnopqrstuvwxyz"), 26);
    // From x = 4 the run fills 6 cells of row 0, then 10 on each of rows 1 and 2.
    EXPECT_EQ(dumpRows(*buffer), (Rows{"    abcdef", "~ghijklmnop", "~qrstuvwxyz"}));
    EXPECT_EQ(cursorText(*buffer), "10,2 base=0 disp=0")
        << "a run that ends at the edge leaves the wrap pending";
    // The counter counts cells, as storing them one by one would (plus the wrap flag and the
    // direction of a continued row).
    EXPECT_EQ(buffer->lines()[0].generation() - before[0], 6u);
    // Row 1 counts 10 cells plus 2 for the wrap flag and the direction of a continued row, 12 in
    // all.
    EXPECT_EQ(buffer->lines()[1].generation() - before[1], 10u + 2u);

    EXPECT_EQ(printAscii(*buffer, "12345678"), 8);
    EXPECT_EQ(dumpRows(*buffer, 3), (Rows{"~12345678"}));
    // The pending wrap on the last row scrolls one row into scrollback, so base becomes 1 and the
    // digits are on absolute row 3.
    EXPECT_EQ(cursorText(*buffer), "8,2 base=1 disp=1");
}

// The run fast path must leave exactly the screen the character-by-character path leaves.
TEST(BufferPrint, AsciiRunMatchesTheGeneralPath) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        const int cols = 2 + int(random() % 30);
        const bool margins = random() % 3 == 0;
        const bool wrap = random() % 4 != 0;
        const int left = margins ? int(random() % cols) : 0;
        const int right = margins ? left + int(random() % (cols - left)) : cols - 1;
        // x may equal cols, which starts the print with a wrap already pending.
        const int x = int(random() % (cols + 1));
        const int y = int(random() % 4);
        std::string text;
        for (int n = int(random() % 90); n > 0; --n) {
            text.push_back(char(0x20 + random() % 95));
        }
        SCOPED_TRACE("round " + std::to_string(round) + " cols " + std::to_string(cols) +
                     " margins " + std::to_string(left) + ".." + std::to_string(right) + " x " +
                     std::to_string(x) + " text " + text);

        std::shared_ptr<Buffer> results[2];
        for (int path = 0; path < 2; ++path) {
            auto buffer = makeBuffer({.cols = cols, .rows = 4, .scrollback = 50});
            buffer->setWraparound(wrap);
            buffer->setMarginMode(margins);
            buffer->setMarginLeft(left);
            buffer->setMarginRight(right);
            buffer->setX(x);
            buffer->setY(y);
            buffer->semanticContent = SemanticContent::output;
            Buffer& b = *buffer;
            buffer->scroll = [&b](bool wrapped) { scrollWholeScreen(b, wrapped); };
            if (path == 0) {
                print(*buffer, text);
            } else {
                // The fast path takes what it can; the general path prints the rest, as a caller
                // would.
                const int written = printAscii(*buffer, text);
                print(*buffer, std::string_view(text).substr(size_t(written)));
            }
            results[path] = buffer;
        }
        EXPECT_EQ(dumpRows(*results[1]), dumpRows(*results[0]));
        EXPECT_EQ(cursorText(*results[1]), cursorText(*results[0]));
        for (int i = 0; i < results[0]->lines().count(); ++i) {
            // getData compares the raw cells, so attributes and content codes must match too,
            // beyond what the text dump shows.
            ASSERT_EQ(results[1]->lines()[i].getData(), results[0]->lines()[i].getData())
                << "row " << i;
        }
    }
}
