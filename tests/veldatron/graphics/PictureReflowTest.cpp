// Pictures through a resize that reflows the screen's lines: each strip moves with the row it was
// printed on, and a picture's strips stay consecutive, or the picture goes whole.

#include "KittyGraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace veldatron;
using namespace veldatron::testing;

namespace {

// A red sixel picture of `width` x `height` pixels (`height` a multiple of 6).
std::string sixel(int width, int height) {
    std::string data = "\x1bPq#0;2;100;0;0";
    for (int band = 0; band < height / 6; ++band) {
        data += "!" + std::to_string(width) + "~-";
    }
    return data + "\x1b\\";
}

// "ring row:text of that row" for every row holding a strip, top first.
std::vector<std::string> strips(Terminal& terminal) {
    std::vector<std::string> out;
    terminal.buffer().forEachImage([&](int index, const std::shared_ptr<TerminalImage>&) {
        out.push_back(std::to_string(index) + ":" + dumpRows(terminal, index, 1)[0]);
    });
    return out;
}

TEST(PictureReflow, StripsMoveWithTheirRowsOrThePictureGoesWhole) {
    // 10 x 6 with scrollback, cells of 10 x 20 pixels: a picture of 20 x 60 pixels is three
    // strips two cells wide.
    const std::string picture = sixel(20, 60);
    // The picture at column 3 of the row that continues "0123456789": strips on rows 1-3.
    const std::string onAContinuationRow = "0123456789abc" + picture;
    const std::string kittyOnAContinuationRow =
        "0123456789abc" + kitty("a=T,f=24,s=1,v=1,i=1,p=1,c=2,r=3,q=2", "AAAA") + "\r\n";
    // Strips beside three lines each longer than five columns: narrowed, each line takes two rows.
    const std::string besideLongLines = "AAAAAAAA\r\nBBBBBBBB\r\nCCCCCCCC\x1b[1;9H" + picture;
    // Two strips moved down to the last two rows, which hold no text, below the cursor on row 2
    // and a line on rows 0-1 that takes a row more when narrowed.
    const std::string onTheLastRows =
        "\x1b[4;1H" + sixel(20, 36) + "\x1b[T\x1b[H0123456789abc\x1b[3;1H";
    // A one-row strip beside a line whose second row starts with a wide character: widened by
    // one column, the first wide character still does not fit on the first row, so the second
    // row starts with it as before.
    const std::string besideAMovedWideCharacter = "01234567日日abc" + sixel(20, 6) + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> widths; // resized to each in turn
        std::vector<std::string> strips;
    };
    const Case cases[] = {
        {"narrowed, the top strip goes with its text",
         onAContinuationRow,
         {5},
         {"2:~abc", "3:", "4:"}},
        {"widened, the top strip goes with its text",
         onAContinuationRow,
         {20},
         {"0:0123456789abc", "1:", "2:"}},
        {"narrowed and widened again", onAContinuationRow, {5, 10}, {"1:~abc", "2:", "3:"}},
        {"widened and narrowed again", onAContinuationRow, {20, 10}, {"1:~abc", "2:", "3:"}},
        {"a kitty placement, narrowed", kittyOnAContinuationRow, {5}, {"2:~abc", "3:", "4:"}},
        {"a kitty placement, widened",
         kittyOnAContinuationRow,
         {20},
         {"0:0123456789abc", "1:", "2:"}},
        {"rows that would part: the picture goes", besideLongLines, {5}, {}},
        {"rows that stay together: the picture stays",
         besideLongLines,
         {20},
         {"0:AAAAAAAA", "1:BBBBBBBB", "2:CCCCCCCC"}},
        {"the last rows keep their strips though they hold no text",
         onTheLastRows,
         {5},
         {"5:", "6:"}},
        {"widened by less than a wide character, the strip stays beside it",
         besideAMovedWideCharacter,
         {11},
         {"1:~日abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = 10, .rows = 6, .scrollback = 100});
        t.host.cellSize = CellSize{10, 20};
        t.host.insertImages = true;
        t.feed(c.bytes);
        ASSERT_FALSE(strips(t.terminal).empty());
        for (int width : c.widths) {
            t.terminal.resize(width, 6);
        }
        EXPECT_EQ(strips(t.terminal), c.strips);
    }
}

// The same picture on a screen whose scrollback is full, where a narrowing drops the oldest rows
// to make room, and on the alternate screen, which never reflows.
TEST(PictureReflow, AFullScrollbackAndTheAlternateScreen) {
    const std::string onAContinuationRow = "0123456789abc" + sixel(20, 60);
    struct Case {
        const char* name;
        std::string before;
        int width;
        std::vector<std::string> strips;
    };
    const Case cases[] = {
        {"a full scrollback, narrowed", std::string(20, '\n'), 5, {"5:~abc", "6:", "7:"}},
        {"a full scrollback, widened", std::string(20, '\n'), 20, {"4:0123456789abc", "5:", "6:"}},
        {"the alternate screen, narrowed", "\x1b[?1049h", 5, {"1:~abc", "2:", "3:"}},
        {"the alternate screen, widened", "\x1b[?1049h", 20, {"1:~abc", "2:", "3:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFixture t({.cols = 10, .rows = 6, .scrollback = 3});
        t.host.cellSize = CellSize{10, 20};
        t.host.insertImages = true;
        t.feed(c.before + onAContinuationRow);
        ASSERT_EQ(strips(t.terminal).size(), 3u);
        t.terminal.resize(c.width, 6);
        EXPECT_EQ(strips(t.terminal), c.strips);
    }
}

} // namespace
