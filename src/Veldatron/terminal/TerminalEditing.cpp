#include "Terminal.h"

#include <algorithm>

namespace veldatron {

namespace {

int count(const ParserParams& pars) {
    return std::max(pars[0], 1);
}

// A wide character with a half on each side of column `col` cannot stay whole once the cells on
// one side move or are erased: both halves become `fill`.
void blankWideCharacterAcross(BufferLine& line, int col, const CharData& fill) {
    if (col > 0 && col < line.count() && line[col].width() == 0 && line[col - 1].width() == 2) {
        line.set(col - 1, fill);
        line.set(col, fill);
    }
}

// The same for every wide character that moving the cells from `at` to `right` by `by` columns
// (right for more than 0) would split: at `at`, where cells leave or enter past `right`, and at
// the margin itself.
void blankWideCharactersSplitByShift(BufferLine& line, int at, int by, int right,
                                     const CharData& fill) {
    blankWideCharacterAcross(line, at, fill);
    const int64_t inner = by > 0 ? int64_t(right) + 1 - by : int64_t(at) - by;
    if (inner > at && inner <= right) {
        blankWideCharacterAcross(line, int(inner), fill);
    }
    blankWideCharacterAcross(line, right + 1, fill);
}

// The same for erasing the cells start..<end.
void blankWideCharactersSplitByErase(BufferLine& line, int start, int end, const CharData& fill) {
    blankWideCharacterAcross(line, start, fill);
    // An erase to the end of the row, the commonest, splits nothing there.
    if (end < line.count()) {
        blankWideCharacterAcross(line, end, fill);
    }
}

// A row erased from its first column to its end holds nothing that continues the row above:
// whatever is written there next (the shell's prompt where a pager cleared its ":") is a line of
// its own, never joined to the row above by a reflow or a copy. An erase that starts later keeps
// the text before it, and with it the wrap.
void endContinuation(BufferLine& line) {
    if (line.isWrapped()) {
        line.setIsWrapped(false);
    }
}

} // namespace

// ---- Cells on the cursor row ----------------------------------------------------------------

void Terminal::cmdInsertChars(const ParserParams& pars) {
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    if (m_marginMode && (x < buffer.marginLeft() || x > buffer.marginRight())) {
        return;
    }
    if (x >= m_cols) {
        return;
    }
    const int right = m_marginMode ? buffer.marginRight() : m_cols - 1;
    BufferLine& line = buffer.lines()[buffer.yBase() + buffer.y()];
    blankWideCharactersSplitByShift(line, x, count(pars), right, erasedCell());
    line.insertCells(x, count(pars), right, erasedCell());
    updateRange(buffer, buffer.y());
}

void Terminal::cmdDeleteChars(const ParserParams& pars) {
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    int n = count(pars);
    if (m_marginMode) {
        if (x < buffer.marginLeft() || x > buffer.marginRight()) {
            return;
        }
        n = std::min(n, buffer.marginRight() - x + 1);
    }
    if (x >= m_cols) {
        return;
    }
    const int right = m_marginMode ? buffer.marginRight() : m_cols - 1;
    BufferLine& line = buffer.lines()[buffer.yBase() + buffer.y()];
    blankWideCharactersSplitByShift(line, x, -n, right, erasedCell());
    line.deleteCells(x, n, right, erasedCell());
    updateRange(buffer, buffer.y());
}

void Terminal::cmdEraseChars(const ParserParams& pars) {
    // Margins play no part; the pending-wrap column erases nothing.
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    BufferLine& line = buffer.lines()[buffer.yBase() + buffer.y()];
    const int end = int(std::min<int64_t>(int64_t(x) + count(pars), m_cols));
    blankWideCharactersSplitByErase(line, x, end, erasedCell());
    line.replaceCells(x, end, erasedCell());
    updateRange(buffer, buffer.y());
}

void Terminal::cmdEraseInLine(const ParserParams& pars) {
    Buffer& buffer = *m_buffer;
    CircularBufferLineList& lines = buffer.lines();
    const int y = buffer.y();
    const int row = buffer.yBase() + y;
    BufferLine& line = lines[row];
    const int x = buffer.x();
    const CharData fill = erasedCell();
    // A row erased to its end no longer runs on into the row below, whatever is written there
    // next: a program that rewrites a row with EL (tmux drawing a split pane, a shell redrawing
    // its line) ends the line there, as a wrap that follows marks the row below again. Without
    // this, a path the old text wrapped onto the row below was glued to the new text in links,
    // copies and reflow.
    // Only a row that exists holds a continuation: reading one through the ring would make a
    // row where the screen holds none.
    const auto endContinuationBelow = [&] {
        if (y + 1 < m_rows) {
            if (BufferLine* below = lines.peek(row + 1)) {
                endContinuation(*below);
            }
        }
    };
    switch (pars[0]) {
    case 0:
        blankWideCharactersSplitByErase(line, x, m_cols, fill);
        line.replaceCells(x, m_cols, fill);
        if (x == 0) {
            endContinuation(line);
        }
        endContinuationBelow();
        break;
    case 1:
        blankWideCharactersSplitByErase(line, 0, x + 1, fill);
        line.replaceCells(0, x + 1, fill);
        break;
    case 2:
        line.replaceCells(0, m_cols, fill);
        endContinuation(line);
        endContinuationBelow();
        break;
    default:
        break;
    }
    updateRange(buffer, y);
}

// ---- The screen -----------------------------------------------------------------------------

void Terminal::releasePayloadsAfterClear() {
    // Once a clear leaves no more than the screens, their cells are read at once and the links
    // they no longer show give their handles back: a release lets the next reclaim run, where
    // after one that freed nothing (every handle on a long listing) new links in every terminal
    // would have waited for megabytes of output. With a scrollback left, that read would cost
    // every clear of the screen a read of the whole scrollback.
    if (m_normalBuffer->lines().count() <= m_rows && m_altBuffer->lines().count() <= m_rows) {
        garbageCollectPayload();
    }
}

void Terminal::cmdEraseInDisplay(const ParserParams& pars) {
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    const int y = buffer.y();
    const int top = buffer.yBase();
    switch (pars[0]) {
    case 0: {
        selectionsInvalidateForErase(Position{x, top + y}, Position{0, top + m_rows});
        updateRange(buffer, y);
        BufferLine& line = buffer.lines()[buffer.yBase() + y];
        blankWideCharactersSplitByErase(line, x, m_cols, erasedCell());
        line.replaceCells(x, m_cols, erasedCell());
        if (x == 0) {
            endContinuation(line);
        }
        for (int row = y + 1; row < m_rows; ++row) {
            resetBufferLine(row, false, m_currentBidiState);
        }
        updateRange(buffer, m_rows - 1);
        break;
    }
    case 1: {
        selectionsInvalidateForErase(Position{0, top}, Position{x + 1, top + y});
        updateRange(buffer, y);
        BufferLine& line = buffer.lines()[buffer.yBase() + y];
        blankWideCharactersSplitByErase(line, 0, x + 1, erasedCell());
        line.replaceCells(0, x + 1, erasedCell());
        line.setIsWrapped(false);
        if (x + 1 >= m_cols && y + 1 < m_rows) {
            // The row below no longer continues a row that ends in erased cells.
            buffer.lines()[buffer.yBase() + y + 1].setIsWrapped(false);
        }
        for (int row = y - 1; row >= 0; --row) {
            resetBufferLine(row, false, m_currentBidiState);
        }
        updateRange(buffer, 0);
        break;
    }
    case 2:
        selectionsInvalidateForErase(Position{0, top}, Position{0, top + m_rows});
        for (int row = m_rows - 1; row >= 0; --row) {
            resetBufferLine(row, true, m_currentBidiState);
        }
        clearAllKittyImages();
        releasePayloadsAfterClear();
        updateRange(buffer, 0);
        updateRange(buffer, m_rows - 1);
        break;
    case 3: {
        // The scrollback goes; the screen rows stay as they are.
        forgetLastSelectedTexts();
        CircularBufferLineList& lines = buffer.lines();
        const int dropped = lines.count() - m_rows;
        if (dropped > 0) {
            // The screen's rows move up to the top of the ring; what was selected in the
            // scrollback is gone.
            selectionsInvalidateForErase(Position{0, 0}, Position{0, dropped});
            selectionsAdjustForInPlaceScroll(0, lines.count() - 1, dropped);
            lines.trimStart(dropped);
            buffer.linesTop = 0;
            buffer.setYBase(std::max(buffer.yBase() - dropped, 0));
            buffer.setYDisp(std::max(buffer.yDisp() - dropped, 0));
            releasePayloadsAfterClear();
        }
        break;
    }
    default:
        break;
    }
}

void Terminal::resetBufferLine(int y, bool clearImages,
                               std::optional<BidiPresentationState> bidiState) {
    Buffer& buffer = *m_buffer;
    const int row = buffer.yBase() + y;
    BufferLine& line = buffer.lines()[row];
    if (clearImages) {
        buffer.clearImagesFromLine(row);
    }
    line.replaceCells(0, std::min(m_cols, line.count()), erasedCell());
    // An erased row holds no prompt: its marks would report, after `clear`, every earlier
    // prompt on an empty screen. Rows without marks keep their change count as before.
    if (!line.semanticMarks().empty() || line.semanticHardContinuationGroup()) {
        line.destroySemanticState();
    }
    line.setIsWrapped(false);
    line.setRenderMode(BufferLine::RenderLineMode::single);
    if (bidiState) {
        line.setBidiState(*bidiState);
    }
    updateRange(buffer, y);
}

// ---- Lines in the scroll region -------------------------------------------------------------

void Terminal::rotateRows(int top, int bottom, int n, RowEntry entry, const Attribute& fill) {
    CircularBufferLineList& lines = m_buffer->lines();
    const int height = bottom - top + 1;
    if (height <= 0 || top < 0 || bottom >= lines.count()) {
        return;
    }
    // Beyond the region's height every further row only replaces a blank by a blank.
    const int k = std::clamp(n, 0, height);
    if (k == 0) {
        return;
    }
    // The rows falling off come round to where the blank rows enter; nothing but the ring holds
    // them (mostly), so they become the blank rows in place, cell blocks and all.
    lines.rotateLines(top, bottom, entry == RowEntry::atTop ? k : -k);
    const int blanks = entry == RowEntry::atTop ? top : bottom - k + 1;
    const BufferLine& blank = prepareBlankLine(*m_buffer, false, m_buffer->defaultBidiState, fill);
    for (int row = blanks; row < blanks + k; ++row) {
        lines.resetLine(row, blank);
    }
}

void Terminal::shiftRowsWithinMargins(int top, int bottom, int n, RowEntry entry,
                                      const CharData& fill) {
    CircularBufferLineList& lines = m_buffer->lines();
    const int height = bottom - top + 1;
    if (height <= 0 || top < 0 || bottom >= lines.count()) {
        return;
    }
    const int left = m_buffer->marginLeft();
    const int width = m_buffer->marginRight() - left + 1;
    const int k = std::clamp(n, 0, height);
    if (entry == RowEntry::atTop) {
        for (int row = bottom; row >= top + k; --row) {
            lines[row].copyFrom(lines[row - k], left, left, width);
        }
        for (int row = top; row < top + k; ++row) {
            lines[row].fill(fill, left, width);
        }
    } else {
        for (int row = top; row <= bottom - k; ++row) {
            lines[row].copyFrom(lines[row + k], left, left, width);
        }
        for (int row = bottom - k + 1; row <= bottom; ++row) {
            lines[row].fill(fill, left, width);
        }
    }
}

void Terminal::cmdInsertLines(const ParserParams& pars) {
    insertOrDeleteLines(count(pars), RowEntry::atTop);
}

void Terminal::cmdDeleteLines(const ParserParams& pars) {
    restrictCursor(true);
    insertOrDeleteLines(std::min(count(pars), m_rows + 1), RowEntry::atBottom);
}

void Terminal::insertOrDeleteLines(int n, RowEntry entry) {
    // Rows enter at the cursor (IL) or at the region's bottom (DL); nothing outside the region.
    Buffer& buffer = *m_buffer;
    const int y = buffer.y();
    const int scrollTop = buffer.scrollTop();
    const int scrollBottom = buffer.scrollBottom();
    if (y < scrollTop || y > scrollBottom) {
        return;
    }
    const bool insert = entry == RowEntry::atTop;
    const int row = buffer.yBase() + y;
    const int bottom = buffer.yBase() + scrollBottom;
    if (!m_marginMode) {
        rotateRows(row, bottom, n, entry, scrollBlankAttribute());
        selectionsAdjustForInPlaceScroll(row, bottom, insert ? -n : n);
        // After an insertion the first row pushed down no longer continues the new blank row.
        const std::optional<int> firstMoved =
            insert && y + n <= scrollBottom ? std::optional<int>(row + n) : std::nullopt;
        hardenBidiLineShiftBoundaries(row, firstMoved, bottom);
    } else if (buffer.x() >= buffer.marginLeft() && buffer.x() <= buffer.marginRight()) {
        shiftRowsWithinMargins(row, bottom, n, entry, erasedCell());
        selectionsInvalidateForColumnRestrictedScroll(row, bottom, buffer.marginLeft(),
                                                      buffer.marginRight());
    }
    updateRangeEdges(buffer, y, scrollBottom);
    if (scrollTop != 0 || scrollBottom != m_rows - 1) {
        updateRange(buffer, scrollTop);
    }
}

void Terminal::cmdScrollUp(const ParserParams& pars) {
    // Unlike a line feed at the bottom, SU never feeds the scrollback. The new rows take the
    // current background, as every erasure does: programs that scroll this way rely on it.
    Buffer& buffer = *m_buffer;
    const int n = std::min(count(pars), 2 * m_rows);
    const int top = buffer.yBase() + buffer.scrollTop();
    const int bottom = buffer.yBase() + buffer.scrollBottom();
    if (!m_marginMode) {
        rotateRows(top, bottom, n, RowEntry::atBottom, scrollBlankAttribute());
        selectionsAdjustForInPlaceScroll(top, bottom, n);
    } else {
        shiftRowsWithinMargins(top, bottom, n, RowEntry::atBottom, erasedCell());
        selectionsInvalidateForColumnRestrictedScroll(top, bottom, buffer.marginLeft(),
                                                      buffer.marginRight());
    }
    hardenBidiScrollBoundaries(false, n);
    updateRangeEdges(buffer, buffer.scrollTop(), buffer.scrollBottom());
}

void Terminal::cmdDeleteColumns(const ParserParams& pars) {
    Buffer& buffer = *m_buffer;
    const int x = buffer.x();
    const int y = buffer.y();
    if (y < buffer.scrollTop() || y > buffer.scrollBottom() || x >= m_cols) {
        return;
    }
    if (m_marginMode && (x < buffer.marginLeft() || x > buffer.marginRight())) {
        return;
    }
    // Spaces, not empty cells: text taken from the screen has blanks there.
    shiftRegionColumns(x, -count(pars), CharData(scrollBlankAttribute(), ' ', 1), true);
}

void Terminal::shiftRegionColumns(int at, int by, const CharData& fill, bool endsWraps) {
    Buffer& buffer = *m_buffer;
    const int right = m_marginMode ? buffer.marginRight() : m_cols - 1;
    for (int row = buffer.scrollTop(); row <= buffer.scrollBottom(); ++row) {
        BufferLine& line = buffer.lines()[buffer.yBase() + row];
        blankWideCharactersSplitByShift(line, at, by, right, fill);
        if (by > 0) {
            line.insertCells(at, by, right, fill);
        } else {
            line.deleteCells(at, -by, right, fill);
        }
        if (endsWraps) {
            line.setIsWrapped(false);
        }
    }
    updateRangeEdges(buffer, buffer.scrollTop(), buffer.scrollBottom());
}

// ---- Repeat ---------------------------------------------------------------------------------

// How repeats of a cell `width` wide spread over the screen: `firstRow` of them fit from the
// cursor to the right limit, then `perRow` a row. After the first row they go down `rowsDown`
// rows without scrolling; from then on each row of them either scrolls a region whose top row is
// lost (left and right margins, a region below the screen's top, a screen without scrollback) or
// writes the screen's last row again (below the region). Once `steadyRows` such rows have been
// written, every row the region held has been written over, so a further row of repeats shows
// nothing new: the screen and the cursor are the same with or without it. None when a region
// scroll keeps its rows (they enter the scrollback) or nothing wraps.
std::optional<Terminal::RepeatLayout> Terminal::repeatLayout(const Buffer& buffer,
                                                             int width) const {
    if ((width != 1 && width != 2) || !buffer.wraparound()) {
        return std::nullopt;
    }
    const int left = buffer.marginMode() ? buffer.marginLeft() : 0;
    const int right = buffer.marginMode() ? buffer.marginRight() : m_cols - 1;
    const int y = buffer.y();
    const int top = buffer.scrollTop();
    const int bottom = buffer.scrollBottom();
    RepeatLayout layout;
    // A wide character in a margin one column wide takes a row to itself.
    layout.perRow = std::max(1, (right - left + 1) / width);
    layout.firstRow = std::max(0, (right + 1 - buffer.x()) / width);
    if (y > bottom) {
        layout.rowsDown = m_rows - 1 - y;
        layout.steadyRows = 1;
        return layout;
    }
    layout.marginScroll = m_marginMode && (left >= 1 || right < m_cols - 1);
    if (!layout.marginScroll && top == 0 && buffer.hasScrollback()) {
        return std::nullopt;
    }
    layout.rowsDown = bottom - y;
    layout.steadyRows = bottom - top + 1;
    return layout;
}

void Terminal::cmdRepeatPrecedingCharacter(const ParserParams& pars) {
    Buffer& buffer = *m_buffer;
    const bool resumed = buffer.resumeHeldCursor();
    const int x = buffer.x();
    // More than a screenful of one character shows nothing a screenful does not, while
    // "a CSI 65535 b" (9 bytes) could otherwise make every REP write a screen and a half.
    int n = std::min(count(pars), m_cols * m_rows);
    CharData cell(Attribute(), 0, 1);
    if (x > 0) {
        // Right of a shorter line the line's last cell counts (operator[] reads it).
        const BufferLine& line = buffer.lines()[buffer.yBase() + buffer.y()];
        cell = line[x - 1];
        // Right after a wide character the cell left of the cursor is its empty half, which
        // would print nothing visible: the character itself is what was written last.
        if (cell.width() == 0 && x >= 2 && line[x - 2].width() == 2) {
            cell = line[x - 2];
        }
    }
    const std::optional<TinyAtom> payload =
        cell.hasPayload() ? std::optional<TinyAtom>(cell.payload()) : std::nullopt;
    const auto resolve = [payload] { return payload; };
    // Written as printed text is (autowrap, insert mode and scrolling at the bottom apply), a
    // row at a time whatever the cell holds.
    updateRange(buffer, buffer.y());
    const std::optional<RepeatLayout> layout = repeatLayout(buffer, cell.width());
    if (!layout) {
        buffer.insertRepeatedCharacter(cell, n, resolve);
    } else {
        // Whole rows of repeats that show nothing go, keeping where the last one ends: a
        // screenful in a region two columns wide would otherwise scroll it a thousand times.
        const int toBottom = layout->firstRow + layout->perRow * layout->rowsDown;
        const int shown = toBottom + layout->perRow * (layout->steadyRows + 1);
        if (n > shown) {
            n -= (n - shown) / layout->perRow * layout->perRow;
        }
        const int steady = layout->perRow * layout->steadyRows;
        if (layout->marginScroll && n >= toBottom + steady) {
            // Between margins every scroll moves the region's cells: of the rows that fill the
            // region, the first is written as printing writes it, and the others, which would
            // each scroll it once more and write the same row, copy that row.
            buffer.insertRepeatedCharacter(cell, toBottom + layout->perRow, resolve);
            repeatBottomRowUpTheRegion(buffer);
            n -= toBottom + steady;
        }
        buffer.insertRepeatedCharacter(cell, n, resolve);
    }
    updateRange(buffer, buffer.y());
    if (resumed || buffer.x() != x) {
        buffer.holdCursorAtRightLimit();
    }
}

void Terminal::repeatBottomRowUpTheRegion(Buffer& buffer) {
    // What the scroll that came before left on every row (its flags, no images) stays; the
    // direction each row takes is the one every scroll gives the new bottom row.
    CircularBufferLineList& lines = buffer.lines();
    const int topRow = buffer.yBase() + buffer.scrollTop();
    const int bottomRow = buffer.yBase() + buffer.scrollBottom();
    const int left = buffer.marginLeft();
    const int width = buffer.marginRight() - left + 1;
    for (int row = topRow; row < bottomRow; ++row) {
        BufferLine& line = lines[row];
        line.copyFrom(lines[bottomRow], left, left, width);
        line.setBidiState(m_currentBidiState);
    }
}

} // namespace veldatron
